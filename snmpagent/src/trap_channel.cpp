#include "trap_channel.hpp"

#include <cstdio>
#include <new>

namespace hx::snmpagent {

TrapChannel::TrapChannel() : start_(std::chrono::steady_clock::now()) {}

bool TrapChannel::Post(std::uint32_t eventCode, const char* text) {
  std::unique_ptr<TrapEntry> entry(new (std::nothrow) TrapEntry);
  if (!entry) return false;
  entry->eventCode = eventCode;
  // A longer text is cut to the entry's field.
  (void)std::snprintf(entry->text.data(), entry->text.size(), "%s", text != nullptr ? text : "");
  queue_.Push(entry);  // when full, the entry stays here and is released
  return event_.Set();
}

AsnTimeticks TrapChannel::Elapsed() const {
  const auto elapsed = std::chrono::steady_clock::now() - start_;
  return static_cast<AsnTimeticks>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count() / 10);
}

}  // namespace hx::snmpagent
