#pragma once
// The event queue between the management library's dispatcher thread (the one
// producer) and the host's trap thread (the one consumer): a ring of 21 slots, so
// that at most 20 events wait. The producer publishes a slot with a release store of
// the write index, the consumer takes it only after an acquire load of that index,
// and the same holds the other way for the read index.
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>

#include "hx/mgmt/tmx_hx.h"

namespace hx::snmpagent {

struct TrapEntry {
  std::uint32_t eventCode = 0;
  std::array<char, TMX_EVENT_TEXT_SIZE> text{};  // zero-terminated
};

class TrapQueue {
 public:
  static constexpr std::size_t kSlots = 21;
  static constexpr std::size_t kCapacity = kSlots - 1;

  TrapQueue() = default;
  ~TrapQueue();
  TrapQueue(const TrapQueue&) = delete;
  TrapQueue& operator=(const TrapQueue&) = delete;

  // Producer: queues the entry and takes it over; when the queue is full, the entry
  // stays with the caller and false comes back.
  bool Push(std::unique_ptr<TrapEntry>& entry);
  // Consumer: the oldest entry, or null when there is none.
  std::unique_ptr<TrapEntry> Pop();

 private:
  static std::size_t Next(std::size_t index) { return (index + 1) % kSlots; }

  std::array<TrapEntry*, kSlots> slots_{};
  std::atomic<std::size_t> write_{0};
  std::atomic<std::size_t> read_{0};
};

}  // namespace hx::snmpagent
