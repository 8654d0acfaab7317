#pragma once
// The five callback slots, one per event code 0 to 4. Written by the caller's
// threads, read by the dispatcher: each slot is read once per event, so that an
// unregistration racing a delivery either prevents the call or lets it finish.
#include <array>
#include <atomic>
#include <cstdint>

#include "hx/mgmt/tmx_hx.h"

namespace hx::mgmt {

class CallbackTable {
 public:
  // False (nothing stored) for a code outside 0 to 4.
  bool Register(std::uint32_t eventCode, TmxEventCallbackHx callback);
  bool Unregister(std::uint32_t eventCode);
  void Clear();
  // The slot's callback; null when it is empty or the code has no slot.
  TmxEventCallbackHx Find(std::uint32_t eventCode) const;

 private:
  std::array<std::atomic<TmxEventCallbackHx>, TMX_EVENT_CODES> slots_{};
};

}  // namespace hx::mgmt
