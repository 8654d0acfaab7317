/*
 * A first-in, first-out queue of bounded size: at capacity Push discards the front trap and counts
 * it, and TakeDropped returns that count and resets it to zero.
 */
#include "trap_backlog.hpp"

#include <utility>

namespace hx::agentx {

bool TrapBacklog::Push(Trap trap) {
  bool dropped = false;
  if (traps_.size() >= capacity_) {
    traps_.pop_front();
    ++dropped_;
    dropped = true;
  }
  traps_.push_back(std::move(trap));
  return dropped;
}

std::optional<Trap> TrapBacklog::Pop() {
  if (traps_.empty()) return std::nullopt;
  Trap trap = std::move(traps_.front());
  traps_.pop_front();
  return trap;
}

std::uint64_t TrapBacklog::TakeDropped() { return std::exchange(dropped_, 0); }

}  // namespace hx::agentx
