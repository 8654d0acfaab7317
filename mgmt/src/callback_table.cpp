/*
 * Keeps one atomic callback pointer per event code, so that registering threads and the dispatcher
 * share the table without a lock.
 */
#include "callback_table.hpp"

namespace hx::mgmt {

bool CallbackTable::Register(std::uint32_t eventCode, TmxEventCallbackHx callback) {
  if (eventCode >= slots_.size()) return false;
  slots_[eventCode].store(callback);
  return true;
}

bool CallbackTable::Unregister(std::uint32_t eventCode) { return Register(eventCode, nullptr); }

void CallbackTable::Clear() {
  // The slots are emptied one by one, not in a single step.
  for (auto& slot : slots_) slot.store(nullptr);
}

TmxEventCallbackHx CallbackTable::Find(std::uint32_t eventCode) const {
  if (eventCode >= slots_.size()) return nullptr;
  return slots_[eventCode].load();
}

}  // namespace hx::mgmt
