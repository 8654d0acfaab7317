#pragma once
// The management library's process-wide state and the work behind its exports.
#include <cstdint>
#include <mutex>

#include "board_list.hpp"
#include "callback_table.hpp"
#include "event_delivery.hpp"
#include "hx/mgmt/tmx_hx.h"
#include "shared_device.hpp"

namespace hx::mgmt {

class ManagementLibrary {
 public:
  // Opens the board device (a failed open is retried by the calls that need it).
  explicit ManagementLibrary(EventSourceFactory sources = &DeviceEventSource::Make);
  // Stops event delivery before the library's code goes away, then closes the device.
  ~ManagementLibrary();

  std::uint32_t Initialize();
  std::uint32_t Uninitialize();
  std::uint32_t GetNumPhy(std::uint32_t* count) const;
  std::uint32_t GetAllPhy(TmxPhyHx* boards, std::uint32_t count) const;
  std::uint32_t GetStatistics(std::uint32_t locationId, TmxHxStatistics* statistics);
  std::uint32_t RegisterEvent(std::uint32_t eventCode, TmxEventCallbackHx callback, std::uint32_t* handle);
  std::uint32_t UnregisterEvent(std::uint32_t handle);

 private:
  // The board list from the driver: Read, or why the list is empty.
  Enumeration EnumerateBoards();

  std::mutex lifecycle_;  // one Initialize at a time
  SharedDevice device_;
  BoardList boards_;
  CallbackTable callbacks_;
  EventDelivery events_;
};

}  // namespace hx::mgmt
