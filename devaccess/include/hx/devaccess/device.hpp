#pragma once
// Opening the driver's devices and sending them control requests.
//
// A device "NAME" is the Unix socket DeviceDir()/NAME served by hxboardd. An open
// handle is a session with the driver: it lives until the handle is closed, it
// receives the board events raised after it opened, and any number of threads may
// have requests in flight on it at once. Every call is synchronous, and every call
// but an event wait has a deadline (DefaultCallTimeout(), or the handle's own): a
// driver that does not answer in time fails the call with kErrorTimeout. A handle
// whose driver went away fails its calls (kErrorDeviceGone) and opens its session
// again on the next call once a driver serves the device: it never hangs and never
// stays dead. Closing a handle while other threads call it fails those calls.
// Opening and calling wait through platform::RunBlocking: a thread with a waiter (a
// user-interface thread) goes on with its own events meanwhile.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace hx::devaccess {

// System error codes a failed call leaves in LastError().
inline constexpr std::uint32_t kErrorFileNotFound = 2;       // no such device
inline constexpr std::uint32_t kErrorInvalidHandle = 6;      // the handle is not open
inline constexpr std::uint32_t kErrorInvalidFunction = 1;    // unknown control code
inline constexpr std::uint32_t kErrorInvalidParameter = 87;  // record or buffer does not fit
inline constexpr std::uint32_t kErrorInsufficientBuffer = 122;
inline constexpr std::uint32_t kErrorOperationAborted = 995;  // event wait cancelled
inline constexpr std::uint32_t kErrorDeviceGone = 1167;       // ERROR_DEVICE_NOT_CONNECTED
inline constexpr std::uint32_t kErrorGenFailure = 31;         // the board refused the call
inline constexpr std::uint32_t kErrorAccessDenied = 5;
inline constexpr std::uint32_t kErrorNotEnoughMemory = 8;  // the driver cannot hold the request
inline constexpr std::uint32_t kErrorTimeout = 1460;       // ERROR_TIMEOUT: no answer in time

// The system error code of the calling thread's last failed call.
std::uint32_t LastError();
void SetLastError(std::uint32_t error);

class DeviceConnection;  // the transport; see transport.hpp
class PendingCall;
class PendingControl;
namespace wire {
class Marshaller;
}

// An open device instance, or the invalid handle. Movable, closes on destruction.
class DeviceHandle {
 public:
  DeviceHandle() = default;
  ~DeviceHandle();
  DeviceHandle(DeviceHandle&&) noexcept;
  DeviceHandle& operator=(DeviceHandle&&) noexcept;
  DeviceHandle(const DeviceHandle&) = delete;
  DeviceHandle& operator=(const DeviceHandle&) = delete;

  bool valid() const { return connection_.load() != nullptr; }
  explicit operator bool() const { return valid(); }
  // The number the driver gave this session: what "hDevice %x" prints.
  std::uint32_t value() const;
  // Which driver the session is on: 1 once opened, one more each time the handle
  // opened its session again on a driver that came back (restarted or started
  // anew); 0 for the invalid handle. Counts that the driver keeps start again with it.
  std::uint64_t sessionGeneration() const;
  // This handle's call deadline (event waits have none).
  void SetTimeout(std::chrono::milliseconds timeout);
  void Close();

 private:
  friend DeviceHandle OpenBoardDevice(std::string_view, bool);
  friend DeviceHandle OpenBoardDeviceWithin(std::chrono::steady_clock::duration, std::string_view, bool);
  friend bool DeviceIoControl(const DeviceHandle&, std::uint32_t, void*, std::uint32_t, void*, std::uint32_t,
                              std::uint32_t*);
  friend bool DeviceIoControlWithin(std::chrono::steady_clock::duration, const DeviceHandle&, std::uint32_t, void*,
                                    std::uint32_t, void*, std::uint32_t, std::uint32_t*);
  friend std::unique_ptr<PendingControl> DeviceIoControlSubmit(std::chrono::steady_clock::duration, const DeviceHandle&,
                                                               std::uint32_t, void*, std::uint32_t, void*,
                                                               std::uint32_t);
  // Atomic: Close() may race calls on other threads, which keep their own reference.
  std::atomic<std::shared_ptr<DeviceConnection>> connection_;
};

// Opens a device by its name (e.g. "\\\\.\\HXD6W2K3" or just "HXD6W2K3"). The
// overlapped flag is accepted for fidelity; requests are synchronous either way.
// Returns the invalid handle, with LastError() set, when it does not open.
DeviceHandle OpenBoardDevice(std::string_view devicePath, bool overlapped = true);
// The same, given up with kErrorTimeout when the driver has not answered `within`
// from now (or by the call deadline, when that is sooner).
DeviceHandle OpenBoardDeviceWithin(std::chrono::steady_clock::duration within, std::string_view devicePath,
                                   bool overlapped = true);

// Sends one control request and waits for it. The input record is read and may be
// written back (output lengths); buffers its pointers name are read and written in
// place. False with LastError() set when the call fails.
bool DeviceIoControl(const DeviceHandle& device, std::uint32_t code, void* input, std::uint32_t inputSize, void* output,
                     std::uint32_t outputSize, std::uint32_t* bytesReturned = nullptr);

// The same with a deadline of this call's own, `within` from now, when that comes
// before the handle's: a call not answered by then fails with kErrorTimeout like one
// past the handle's deadline (its late answer is never read).
bool DeviceIoControlWithin(std::chrono::steady_clock::duration within, const DeviceHandle& device, std::uint32_t code,
                           void* input, std::uint32_t inputSize, void* output, std::uint32_t outputSize,
                           std::uint32_t* bytesReturned = nullptr);

// A control request submitted without waiting (DeviceIoControlSubmit), until its
// answer is collected. One thread at a time uses it; dropped before its answer, the
// call is abandoned (the answer, when it comes, is never read).
class PendingControl {
 public:
  ~PendingControl();
  PendingControl(const PendingControl&) = delete;
  PendingControl& operator=(const PendingControl&) = delete;

  // Readable (poll, epoll) once Collect has something to say: the answer is in, the
  // deadline passed, the driver went away or the handle was closed.
  int descriptor() const;
  enum class State {
    Pending,  // nothing yet: wait for the descriptor
    Done,     // answered as DeviceIoControl answers: true, LastError() 0
    Failed,   // as DeviceIoControl fails: LastError() says why
  };
  // Never blocks. Done and Failed end the call.
  State Collect(std::uint32_t* bytesReturned = nullptr);

 private:
  friend std::unique_ptr<PendingControl> DeviceIoControlSubmit(std::chrono::steady_clock::duration, const DeviceHandle&,
                                                               std::uint32_t, void*, std::uint32_t, void*,
                                                               std::uint32_t);
  PendingControl(std::unique_ptr<wire::Marshaller> marshaller, std::unique_ptr<PendingCall> call, void* output,
                 std::uint32_t outputSize);

  std::unique_ptr<wire::Marshaller> marshaller_;
  std::unique_ptr<PendingCall> call_;
  void* output_;
  std::uint32_t outputSize_;
};

// Starts one control request with a deadline `within` from now (or the handle's,
// when sooner) and returns at once; the input record and every buffer it names must
// stay as they are until the call ends. Null with LastError() 0 when the request must
// take DeviceIoControlWithin instead (no slot of the session's shared region free or
// fitting, or a driver that offers none with notify descriptors); null with
// LastError() set when it failed as DeviceIoControl fails.
std::unique_ptr<PendingControl> DeviceIoControlSubmit(std::chrono::steady_clock::duration within,
                                                      const DeviceHandle& device, std::uint32_t code, void* input,
                                                      std::uint32_t inputSize, void* output, std::uint32_t outputSize);

}  // namespace hx::devaccess
