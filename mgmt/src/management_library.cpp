#include "management_library.hpp"

#include "hx/devaccess/device.hpp"
#include "statistics.hpp"

namespace hx::mgmt {

ManagementLibrary::ManagementLibrary(EventSourceFactory sources) : events_(callbacks_, std::move(sources)) {}

ManagementLibrary::~ManagementLibrary() {
  events_.Stop();
  device_.Close();
}

bool ManagementLibrary::EnumerateBoards(bool* reopened) {
  *reopened = false;
  SharedDevice::Handle device = device_.EnsureOpen();
  if (!device) {
    boards_.Clear();
    return false;
  }
  if (boards_.Enumerate(*device)) return true;
  // A driver that went away since the device was opened (restarted, say) is not a
  // device that can be used: open it afresh once.
  if (devaccess::LastError() != devaccess::kErrorDeviceGone) return false;
  device = device_.Reopen(device);
  *reopened = true;
  return device && boards_.Enumerate(*device);
}

std::uint32_t ManagementLibrary::Initialize() {
  std::lock_guard lock(lifecycle_);
  bool reopened = false;
  if (!EnumerateBoards(&reopened)) return TMX_STATUS_NO_DEVICE;
  // A repeated initialisation leaves running delivery alone, unless its wait ended
  // or the driver it waits on went away.
  return events_.Start(reopened);
}

std::uint32_t ManagementLibrary::Uninitialize() {
  // Not under the lifecycle lock: a callback that initialises again while the stop
  // waits for its thread must not wait for the stop in turn.
  events_.Stop();
  return TMX_STATUS_OK;
}

std::uint32_t ManagementLibrary::GetNumPhy(std::uint32_t* count) const {
  if (count == nullptr) return TMX_STATUS_INVALID_PARAMETER;
  *count = boards_.count();
  return TMX_STATUS_OK;
}

std::uint32_t ManagementLibrary::GetAllPhy(TmxPhyHx* boards, std::uint32_t count) const {
  if (count == 0) return TMX_STATUS_OK;
  if (boards == nullptr) return TMX_STATUS_INVALID_PARAMETER;
  boards_.Copy(std::span<TmxPhyHx>(boards, count));
  return TMX_STATUS_OK;
}

std::uint32_t ManagementLibrary::GetStatistics(std::uint32_t locationId, TmxHxStatistics* statistics) const {
  if (statistics == nullptr) return TMX_STATUS_INVALID_PARAMETER;
  const SharedDevice::Handle device = device_.Current();
  *statistics = QueryStatistics(device.get(), locationId);
  return TMX_STATUS_OK;
}

std::uint32_t ManagementLibrary::RegisterEvent(std::uint32_t eventCode, TmxEventCallbackHx callback,
                                               std::uint32_t* handle) {
  if (callback == nullptr || !callbacks_.Register(eventCode, callback)) return TMX_STATUS_INVALID_PARAMETER;
  if (handle != nullptr) *handle = eventCode;
  return TMX_STATUS_OK;
}

std::uint32_t ManagementLibrary::UnregisterEvent(std::uint32_t handle) {
  return callbacks_.Unregister(handle) ? TMX_STATUS_OK : TMX_STATUS_INVALID_PARAMETER;
}

}  // namespace hx::mgmt
