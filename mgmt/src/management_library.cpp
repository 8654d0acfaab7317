#include "management_library.hpp"

#include "statistics.hpp"

namespace hx::mgmt {

ManagementLibrary::ManagementLibrary(EventSourceFactory sources)
    // Whenever the event waiter finds a driver again (one that appeared late, or
    // came back), the board list is read from it afresh.
    : events_(callbacks_, std::move(sources), {.onDriverFound = [this] { EnumerateBoards(); }}) {}

ManagementLibrary::~ManagementLibrary() {
  events_.Stop();
  device_.Close();
}

Enumeration ManagementLibrary::EnumerateBoards() {
  SharedDevice::Handle device = device_.EnsureOpen();
  if (!device) {
    if (devaccess::LastError() == devaccess::kErrorTimeout) return Enumeration::NoAnswer;
    boards_.Clear();
    return Enumeration::NoDriver;
  }
  return boards_.Enumerate(*device);
}

std::uint32_t ManagementLibrary::Initialize() {
  std::lock_guard lock(lifecycle_);
  const Enumeration enumeration = EnumerateBoards();
  const bool found = enumeration == Enumeration::Read;
  // Delivery starts with or without a driver: its waiter finds the driver when it
  // comes, and callbacks registered in the meantime stay. A repeated initialisation
  // keeps running delivery and its callbacks, and sends a waiter that lost the
  // driver back to it at once. A driver that just left a request unanswered is not
  // asked again here (the waiter connects on its own thread): an initialisation
  // costs one call deadline at most.
  const std::uint32_t started = events_.Start(found, /*connectNow=*/enumeration != Enumeration::NoAnswer);
  return found ? started : TMX_STATUS_NO_DEVICE;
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

std::uint32_t ManagementLibrary::GetStatistics(std::uint32_t locationId, TmxHxStatistics* statistics) {
  if (statistics == nullptr) return TMX_STATUS_INVALID_PARAMETER;
  const SharedDevice::Handle device = device_.EnsureOpen();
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
