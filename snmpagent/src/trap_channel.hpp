#pragma once
// Board events on their way to becoming traps: the management library's callback
// posts them, SnmpExtensionTrap takes them.
#include <chrono>
#include <cstdint>
#include <memory>

#include "trap_event.hpp"
#include "trap_queue.hpp"

namespace hx::snmpagent {

class TrapChannel {
 public:
  TrapChannel();  // the start tick of the time stamps is now
  bool valid() const { return event_.valid(); }
  HANDLE event() const { return event_.handle(); }

  // The callback's work: queues a copy of the event (the newest is dropped when 20
  // wait) and sets the trap event either way. False when no entry could be had (the
  // event is lost and the trap event is not set) or the set failed.
  bool Post(std::uint32_t eventCode, const char* text);
  // The oldest waiting event, null when none waits.
  std::unique_ptr<TrapEntry> Take() { return queue_.Pop(); }
  // Hundredths of a second since the channel was made.
  AsnTimeticks Elapsed() const;

 private:
  TrapQueue queue_;
  TrapEvent event_;
  std::chrono::steady_clock::time_point start_;
};

}  // namespace hx::snmpagent
