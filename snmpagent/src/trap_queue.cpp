/*
 * Entries are owned by the ring as raw pointers between Push and Pop; the destructor pops and
 * deletes what is left.
 */
#include "trap_queue.hpp"

namespace hx::snmpagent {

TrapQueue::~TrapQueue() {
  while (Pop()) {
  }
}

bool TrapQueue::Push(std::unique_ptr<TrapEntry>& entry) {
  const std::size_t write = write_.load(std::memory_order_relaxed);
  const std::size_t next = Next(write);
  // One slot stays empty so that equal indices mean only "empty": with read 0 and write 20, next
  // is 21 % 21 = 0, hence full.
  if (next == read_.load(std::memory_order_acquire)) return false;  // full
  slots_[write] = entry.release();
  write_.store(next, std::memory_order_release);
  return true;
}

std::unique_ptr<TrapEntry> TrapQueue::Pop() {
  const std::size_t read = read_.load(std::memory_order_relaxed);
  if (read == write_.load(std::memory_order_acquire)) return nullptr;  // empty
  std::unique_ptr<TrapEntry> entry(slots_[read]);
  slots_[read] = nullptr;
  read_.store(Next(read), std::memory_order_release);
  return entry;
}

}  // namespace hx::snmpagent
