#pragma once
// Opening the driver from the libraries, and the diagnostics program's instance table.
#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

#include "hx/devaccess/device.hpp"
#include "hx/devaccess/device_names.hpp"

namespace hx::devaccess {

// Instance 0 of the main family, else of the second: what the offload and management
// libraries keep open. Thread-safe; Reopen() retries on demand.
class LibraryDevice {
 public:
  // Opens at once (as the libraries do at load).
  explicit LibraryDevice(bool overlapped = true, bool mainFamilyOnly = false);
  bool opened() const;
  // Opens again when no handle is open; true when one is open afterwards.
  bool EnsureOpen();
  void Close();
  // The handle (invalid when none is open). Stays valid while the object lives and
  // no Close/EnsureOpen runs concurrently.
  const DeviceHandle& handle() const { return handle_; }

 private:
  bool overlapped_;
  bool mainFamilyOnly_;
  mutable std::mutex mutex_;
  DeviceHandle handle_;
};
DeviceHandle OpenLibraryDevice(bool overlapped = true, bool mainFamilyOnly = false);
// The same, each open given up with kErrorTimeout when the driver has not answered
// `within` (the second family is tried only when the main one is not there). When
// neither opens, LastError() tells the main family's failure unless its device is
// not there at all. *device (when given) is the name of the device opened, or of
// the one whose failure LastError() tells.
DeviceHandle OpenLibraryDeviceWithin(std::chrono::steady_clock::duration within, bool overlapped = true,
                                     bool mainFamilyOnly = false, std::string* device = nullptr);

// The diagnostics program's table of instances 0 to 15.
struct DeviceTable {
  struct Instance {
    std::string devicePath;    // empty when it did not open
    std::string locationText;  // empty when the location request failed
  };
  std::array<Instance, kMaxInstances> instances;
  int openedCount = 0;  // instances opened, less one (instance 0 is not a board)
  bool mainFamilyFound = false;
  int currentIndex = 0;  // 0 = all devices
  DeviceHandle currentHandle;

  // Opens devicePath of currentIndex when no handle is open; true when one is open.
  bool OpenCurrentDevice();
  void CloseCurrentDevice();
};

// Called for each instance that opened under the main family, after its location
// was read, with its handle open (the device tree adds the instance here).
using MainInstanceFound = std::function<void(int instance, const DeviceHandle& handle, DeviceTable& table)>;

// Opens instances 0 to 15, main family first, then second; fills devicePath,
// locationText, mainFamilyFound and openedCount (already reduced by one, so that
// openedCount < 1 means no board to test). A family whose instance does not answer
// in time is taken as absent from there on. Returns the handles it opened, which the
// caller reads the boards through and closes.
std::array<DeviceHandle, kMaxInstances> DiscoverInstances(DeviceTable& table,
                                                          const MainInstanceFound& onMainInstance = {});

// The location text of the board a handle addresses, or empty when the request fails.
std::string ReadLocationText(const DeviceHandle& handle);

}  // namespace hx::devaccess
