#pragma once
// The traps on their way to snmpd. While the master is there they pass straight
// through; while it is away (restarted, not started yet) they wait here, at most
// kCapacity of them: past that the oldest is dropped for the newest, since the
// latest events tell the boards' present state.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>

#include "host_types.hpp"

namespace hx::agentx {

class TrapBacklog {
 public:
  static constexpr std::size_t kCapacity = 1000;

  explicit TrapBacklog(std::size_t capacity = kCapacity) : capacity_(std::max<std::size_t>(capacity, 1)) {}

  // Queues a trap; true when the oldest one was dropped to make room for it.
  bool Push(Trap trap);
  std::optional<Trap> Pop();
  bool empty() const { return traps_.empty(); }
  std::size_t size() const { return traps_.size(); }
  std::size_t capacity() const { return capacity_; }
  // The traps dropped since the last call.
  std::uint64_t TakeDropped();

 private:
  std::size_t capacity_;
  std::deque<Trap> traps_;
  std::uint64_t dropped_ = 0;
};

}  // namespace hx::agentx
