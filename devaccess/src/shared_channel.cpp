#include "shared_channel.hpp"

#include <sched.h>
#include <sys/mman.h>
#include <sys/stat.h>

#include <algorithm>
#include <bit>
#include <climits>
#include <cstring>

#include "hx/devaccess/futex.hpp"
#include "hx/devaccess/shared_region.hpp"

namespace hx::devaccess {

namespace {

using Clock = std::chrono::steady_clock;
using namespace shared;

// How long a call spins for its answer before it sleeps: a quick request is answered
// well within it. Past it (past kSpinAlone when the processors are all taken) the call
// lets any other thread ready to run on its processor go first, such as the driver
// thread that is to answer it.
constexpr auto kSpin = std::chrono::microseconds(20);
constexpr auto kSpinAlone = std::chrono::microseconds(4);
// A call whose kind was answered within this time last time waits for its answer
// awake rather than paying a wake-up; past that it sleeps after kSpin.
constexpr auto kMaxAwake = std::chrono::microseconds(2000);
// A sleeping call looks this often whether the driver still holds its session.
constexpr auto kAliveCheck = std::chrono::milliseconds(20);

// Calls of this process waiting awake for their answer; and how many more calls of
// this process wait asleep because an awake wait was seen to crowd out the driver's
// threads (then the processors are all taken, and spinning would only take from them).
std::atomic<unsigned> awakeCalls{0};
std::atomic<int> crowdedCalls{0};
constexpr int kCrowdedCalls = 256;

unsigned Processors() {
  static const unsigned count = [] {
    cpu_set_t set;
    CPU_ZERO(&set);
    const int n = ::sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 1;
    return static_cast<unsigned>(std::max(n, 1));
  }();
  return count;
}

void* MapFile(const platform::UniqueFd& fd, std::size_t size, int protection) {
  struct stat st {};
  if (!fd.valid() || ::fstat(fd.get(), &st) != 0 || static_cast<std::size_t>(st.st_size) < size) return nullptr;
  void* memory = ::mmap(nullptr, size, protection, MAP_SHARED, fd.get(), 0);
  return memory == MAP_FAILED ? nullptr : memory;
}

}  // namespace

std::shared_ptr<SharedChannel> SharedChannel::Map(platform::UniqueFd region, platform::UniqueFd watch,
                                                  std::uint32_t slots, std::uint32_t slotBytes) {
  if (slots != kRegionSlots || slotBytes != kSlotBytes) return nullptr;
  std::shared_ptr<SharedChannel> channel(new SharedChannel);
  channel->region_ = MapFile(region, kRegionBytes, PROT_READ | PROT_WRITE);
  channel->watch_ = MapFile(watch, kWatchPageBytes, PROT_READ);
  if (!channel->region_ || !channel->watch_) return nullptr;
  if (Word(channel->region_, kMagicOffset).load() != kRegionMagic ||
      Word(channel->region_, kVersionOffset).load() != kRegionVersion)
    return nullptr;
  channel->free_ = kRegionSlots == 32 ? ~0u : (1u << kRegionSlots) - 1;
  return channel;
}

SharedChannel::~SharedChannel() {
  if (region_) ::munmap(region_, kRegionBytes);
  if (watch_) ::munmap(watch_, kWatchPageBytes);
}

std::uint8_t* SharedChannel::Slot(int slot) const {
  return static_cast<std::uint8_t*>(region_) + SlotOffset(static_cast<std::uint32_t>(slot));
}

int SharedChannel::TakeSlot() {
  std::uint32_t free = free_.load();
  while (free != 0) {
    const int slot = std::countr_zero(free);
    if (free_.compare_exchange_weak(free, free & ~(1u << slot))) return slot;
  }
  // A slot given up on is free again once the driver has answered it.
  std::uint32_t abandoned = abandoned_.load();
  while (abandoned != 0) {
    const int slot = std::countr_zero(abandoned);
    abandoned &= abandoned - 1;
    if ((Word(Slot(slot), kStateOffset).load() & kSlotStateMask) != kSlotAnswer) continue;
    if ((abandoned_.fetch_and(~(1u << slot)) & (1u << slot)) != 0) return slot;
  }
  return -1;
}

void SharedChannel::ReleaseSlot(int slot) {
  Word(Slot(slot), kStateOffset).store(kSlotFree, std::memory_order_relaxed);
  free_.fetch_or(1u << slot);
}

SharedChannel::Outcome SharedChannel::Call(const wire::ControlRequest& request, wire::Deadline deadline,
                                           const std::function<bool()>& alive, wire::ControlReply& reply) {
  if (closed_.load()) return Outcome::Closed;
  if (wire::ReplyBound(request) > kPayloadBytes) return Outcome::NoSlot;
  const wire::Bytes encoded = wire::EncodeControlRequest(request);
  if (encoded.size() > kPayloadBytes) return Outcome::NoSlot;
  const int slot = TakeSlot();
  if (slot < 0) return Outcome::NoSlot;

  std::uint8_t* base = Slot(slot);
  const std::uint32_t sequence = sequence_.fetch_add(1) + 1;
  std::memcpy(base + kPayloadOffset, encoded.data(), encoded.size());
  Word(base, kLengthOffset).store(static_cast<std::uint32_t>(encoded.size()), std::memory_order_relaxed);
  Word(base, kSequenceOffset).store(sequence, std::memory_order_relaxed);
  Word(base, kStateOffset).store(kSlotRequest, std::memory_order_release);
  // Published before the watch page is read: a driver thread that stops watching
  // looks at the slots again after clearing it, so one of the two sees the other.
  Word(region_, kSubmittedOffset).fetch_add(1, std::memory_order_seq_cst);
  if (Word(watch_, kWatchedOffset).load(std::memory_order_seq_cst) == 0) {
    Word(region_, kDoorbellOffset).fetch_add(1, std::memory_order_seq_cst);
    FutexWake(WordAt(region_, kDoorbellOffset), 1);
  }

  const auto sent = Clock::now();
  std::atomic<std::uint32_t>& lastAnswer = answerMicros_[(request.code >> 2) % kAnswerKinds];
  const auto awake = std::chrono::microseconds(lastAnswer.load(std::memory_order_relaxed));
  const Outcome waited = Await(slot, deadline, awake, alive);
  const auto took = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - sent);
  // Twice what the last such answer took, so that one slow answer does not put the
  // next call to sleep; a kind answered slower than kMaxAwake sleeps.
  lastAnswer.store(took < kMaxAwake / 2 ? static_cast<std::uint32_t>(took.count()) * 2 + 10 : 0,
                   std::memory_order_relaxed);
  if (waited != Outcome::Answered) {
    // The driver may still answer: the slot waits for that before another call.
    abandoned_.fetch_or(1u << slot);
    return waited;
  }
  const std::uint32_t length = Word(base, kLengthOffset).load(std::memory_order_relaxed);
  const std::uint32_t echoed = Word(base, kSequenceOffset).load(std::memory_order_relaxed);
  std::optional<wire::ControlReply> decoded;
  if (echoed == sequence && length <= kPayloadBytes)
    decoded = wire::DecodeControlReply(std::span<const std::uint8_t>(base + kPayloadOffset, length));
  ReleaseSlot(slot);
  if (!decoded) return Outcome::Gone;
  reply = std::move(*decoded);
  return Outcome::Answered;
}

SharedChannel::Outcome SharedChannel::Await(int slot, wire::Deadline deadline, std::chrono::microseconds awake,
                                            const std::function<bool()>& alive) {
  auto state = Word(Slot(slot), kStateOffset);
  auto answered = [&] { return (state.load(std::memory_order_acquire) & kSlotStateMask) == kSlotAnswer; };
  const auto start = Clock::now();
  const bool crowded =
      crowdedCalls.load(std::memory_order_relaxed) > 0 && crowdedCalls.fetch_sub(1, std::memory_order_relaxed) > 0;
  // An answer known to take longer than the spin is slept for at once when the
  // processors are all taken; otherwise it is waited for awake.
  const bool longAnswer = awake > kSpin;
  const auto spinUntil = std::min(deadline, start + (crowded && longAnswer ? kSpinAlone : kSpin));
  const auto awakeUntil = std::min(deadline, start + (crowded ? kSpin : std::min(awake, kMaxAwake)));
  // Past the first spin the call stays awake only while a processor is left to it
  // beside the driver threads that compute.
  auto busy = Word(watch_, kBusyOffset);
  bool counted = false;
  for (unsigned turn = 0;; ++turn) {
    if (answered()) break;
    if (turn % 64 == 63) {
      const auto now = Clock::now();
      if (now >= spinUntil) {
        if (now >= awakeUntil || closed_.load(std::memory_order_relaxed)) break;
        if (!counted) awakeCalls.fetch_add(1, std::memory_order_relaxed), counted = true;
        if (busy.load(std::memory_order_relaxed) + awakeCalls.load(std::memory_order_relaxed) > Processors()) {
          crowdedCalls.store(kCrowdedCalls, std::memory_order_relaxed);
          break;
        }
      }
      if (now >= (crowded ? start + kSpinAlone : spinUntil)) ::sched_yield();
    }
    CpuRelax();
  }
  if (counted) awakeCalls.fetch_sub(1, std::memory_order_relaxed);
  if (answered()) return Outcome::Answered;
  auto nextAliveCheck = Clock::now() + kAliveCheck;
  for (;;) {
    std::uint32_t seen = state.load(std::memory_order_acquire);
    if ((seen & kSlotStateMask) == kSlotAnswer) return Outcome::Answered;
    if (closed_.load()) return Outcome::Closed;
    const auto now = Clock::now();
    if (now >= deadline) return Outcome::TimedOut;
    if (now >= nextAliveCheck) {
      if (!alive()) return Outcome::Gone;
      nextAliveCheck = now + kAliveCheck;
    }
    if (!(seen & kSlotWaiting)) {
      if (!state.compare_exchange_strong(seen, seen | kSlotWaiting)) continue;
      seen |= kSlotWaiting;
    }
    const auto sleep = std::min(deadline, nextAliveCheck) - now;
    FutexWait(WordAt(Slot(slot), kStateOffset), seen, std::chrono::duration_cast<std::chrono::nanoseconds>(sleep));
  }
}

void SharedChannel::Close() {
  closed_.store(true);
  for (std::uint32_t slot = 0; slot < kRegionSlots; ++slot)
    FutexWake(WordAt(Slot(static_cast<int>(slot)), kStateOffset), INT_MAX);
}

}  // namespace hx::devaccess
