#include "hx/devaccess/discovery.hpp"

#include "hx/devaccess/control_codes.hpp"
#include "hx/devaccess/records.hpp"

namespace hx::devaccess {

namespace {

// Instance 0 of the main family, else of the second, each opened by `open`. When
// neither opens, LastError() tells the main family's failure unless its device was
// not there at all; *device (when given) names the device opened, or the one whose
// failure LastError() tells.
template <typename Open>
DeviceHandle OpenFirstFamily(const Open& open, bool mainFamilyOnly, std::string* device) {
  const std::string mainName = DeviceName(DriverFamily::Main, 0);
  if (device != nullptr) *device = mainName;
  DeviceHandle handle = open(mainName);
  // The second family stands in for a main family that is not there, not for one
  // that does not answer in time (LastError() stays kErrorTimeout then).
  const std::uint32_t mainError = LastError();
  if (handle || mainFamilyOnly || mainError == kErrorTimeout) return handle;
  const std::string secondName = DeviceName(DriverFamily::Second, 0);
  handle = open(secondName);
  if (!handle && LastError() == kErrorFileNotFound && mainError != kErrorFileNotFound) {
    SetLastError(mainError);  // a main device that refused says more than a second one that is not there
  } else if (device != nullptr) {
    *device = secondName;
  }
  return handle;
}

}  // namespace

DeviceHandle OpenLibraryDevice(bool overlapped, bool mainFamilyOnly) {
  return OpenFirstFamily([&](const std::string& name) { return OpenBoardDevice(name, overlapped); }, mainFamilyOnly,
                         nullptr);
}

DeviceHandle OpenLibraryDeviceWithin(std::chrono::steady_clock::duration within, bool overlapped, bool mainFamilyOnly,
                                     std::string* device) {
  return OpenFirstFamily([&](const std::string& name) { return OpenBoardDeviceWithin(within, name, overlapped); },
                         mainFamilyOnly, device);
}

LibraryDevice::LibraryDevice(bool overlapped, bool mainFamilyOnly)
    : overlapped_(overlapped), mainFamilyOnly_(mainFamilyOnly) {
  handle_ = OpenLibraryDevice(overlapped_, mainFamilyOnly_);
}

bool LibraryDevice::opened() const {
  std::lock_guard lock(mutex_);
  return handle_.valid();
}

bool LibraryDevice::EnsureOpen() {
  std::lock_guard lock(mutex_);
  // The lock is held across the whole open, so threads arriving together share one attempt when it
  // succeeds, and a Close() waits until it has ended.
  if (!handle_) handle_ = OpenLibraryDevice(overlapped_, mainFamilyOnly_);
  return handle_.valid();
}

void LibraryDevice::Close() {
  std::lock_guard lock(mutex_);
  handle_.Close();
}

bool DeviceTable::OpenCurrentDevice() {
  // An open handle is kept even if currentIndex has changed since; CloseCurrentDevice() must run
  // before another instance can be opened here.
  if (!currentHandle) {
    const auto& path = instances[static_cast<std::size_t>(currentIndex)].devicePath;
    currentHandle = OpenBoardDevice(path, true);
  }
  return currentHandle.valid();
}

void DeviceTable::CloseCurrentDevice() { currentHandle.Close(); }

std::string ReadLocationText(const DeviceHandle& handle) {
  HxLocation location{};
  // A failed query gives empty text, and discovery still counts the device as opened.
  if (!DeviceIoControl(handle, IOCTL_HX_GET_LOCATION, nullptr, 0, &location, sizeof location)) return {};
  return LocationText(location.bus, location.device);
}

std::array<DeviceHandle, kMaxInstances> DiscoverInstances(DeviceTable& table, const MainInstanceFound& onMainInstance) {
  std::array<DeviceHandle, kMaxInstances> handles;
  // A family whose driver does not answer in time is not asked for its further
  // instances: each would cost the whole deadline again.
  bool mainAnswers = true, secondAnswers = true;
  auto open = [](const std::string& name, bool& answers) {
    if (!answers) return DeviceHandle();
    DeviceHandle handle = OpenBoardDevice(name, true);
    // Only a timeout stops the family. A missing instance 0 fails with another error, so instance
    // 1 is still tried.
    if (!handle && LastError() == kErrorTimeout) answers = false;
    return handle;
  };
  for (int i = 0; i < kMaxInstances; ++i) {
    const std::string mainName = DeviceName(DriverFamily::Main, i);
    const std::string secondName = DeviceName(DriverFamily::Second, i);
    auto& instance = table.instances[static_cast<std::size_t>(i)];
    DeviceHandle handle = open(mainName, mainAnswers);
    const bool isMain = handle.valid();
    if (!isMain) handle = open(secondName, secondAnswers);
    // The entry at this index stays empty rather than being filled by the next device, so handles
    // and table instances keep the same numbering.
    if (!handle) continue;
    ++table.openedCount;
    if (isMain) table.mainFamilyFound = true;
    instance.locationText = ReadLocationText(handle);
    // The callback runs after the count and location are updated but before devicePath is set and
    // the handle is stored, so it must use the handle it is given.
    if (isMain && onMainInstance) onMainInstance(i, handle, table);
    instance.devicePath = isMain ? mainName : secondName;
    handles[static_cast<std::size_t>(i)] = std::move(handle);
  }
  // The pass changes the count by the number opened less one: three devices add two, and none
  // takes one away.
  --table.openedCount;
  return handles;
}

}  // namespace hx::devaccess
