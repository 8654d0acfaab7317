#include "shared_channel.hpp"

#include <poll.h>
#include <sched.h>
#include <sys/epoll.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/timerfd.h>
#include <unistd.h>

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
// well within it; a long one costs this much processor time and no more.
constexpr auto kSpin = std::chrono::microseconds(20);
// An answer of a kind that took between kSpin + kTail and kMaxTimed last time is
// slept for until kTail before it is due and then waited for awake until kTail after,
// so that a call answered on time pays no wake-up. An idle processor of a virtual
// machine takes tens of microseconds to wake: kTail covers that.
constexpr auto kTail = std::chrono::microseconds(100);
constexpr auto kMaxTimed = std::chrono::microseconds(5000);
// A slower answer than expected moves the expectation by this fraction of the excess.
constexpr std::uint32_t kRiseDivisor = 8;
// A processor's cache line.
constexpr std::uint32_t kCacheLineBytes = 64;
// A sleeping call looks this often whether the driver still holds its session.
constexpr auto kAliveCheck = std::chrono::milliseconds(20);

// Calls of this process awake for an answer that is due; and how many more calls
// sleep without waking early, because a call found the processors all taken.
std::atomic<unsigned> awakeCalls{0};
std::atomic<int> crowdedCalls{0};
constexpr int kCrowdedCalls = 64;

// One more in every child made by fork(): a submitted call remembers the value it was
// made under, and is not this process's when that differs.
std::atomic<std::uint64_t> forkGeneration{0};

// Reads a notify descriptor (or an expired timer) empty; never blocks.
void Drain(int fd) {
  std::uint64_t count = 0;
  while (::read(fd, &count, sizeof count) == static_cast<ssize_t>(sizeof count)) {
  }
}

// Whether this call sleeps at once because an earlier one found the processors taken.
bool Crowded() {
  return crowdedCalls.load(std::memory_order_relaxed) > 0 && crowdedCalls.fetch_sub(1, std::memory_order_relaxed) > 0;
}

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
                                                  std::vector<platform::UniqueFd> notify, platform::UniqueFd hangUp,
                                                  std::uint32_t slots, std::uint32_t slotBytes) {
  if (slots != kRegionSlots || slotBytes != kSlotBytes) return nullptr;
  std::shared_ptr<SharedChannel> channel(new SharedChannel);
  if (notify.size() == kRegionSlots && hangUp.valid() &&
      std::all_of(notify.begin(), notify.end(), [](const platform::UniqueFd& fd) { return fd.valid(); })) {
    std::move(notify.begin(), notify.end(), channel->notify_.begin());
    channel->hangUp_ = std::move(hangUp);
  }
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
    if (!Answered(slot)) continue;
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
  wire::Bytes encoded;
  const int slot = TakeSlotFor(request, encoded);
  if (slot < 0) return Outcome::NoSlot;
  const std::uint32_t sequence = Publish(slot, encoded, kSlotRequest);

  const auto sent = Clock::now();
  std::atomic<std::uint32_t>& lastAnswer = answerMicros_[ControlCodeIndex(request.code)];
  const Outcome waited =
      Await(slot, sent, deadline, std::chrono::microseconds(lastAnswer.load(std::memory_order_relaxed)), alive);
  const auto took = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - sent);
  // The expected answer time falls at once to a quicker answer's and rises by a
  // fraction of a slower one's excess: on a busy host answers scatter, and a call
  // that expects the slowest of them sleeps past the others (a wake-up on the
  // answer's time), while one that expects the quickest waits awake a little longer.
  const std::uint32_t expected = lastAnswer.load(std::memory_order_relaxed);
  const auto answer = static_cast<std::uint32_t>(std::min<std::int64_t>(took.count(), UINT32_MAX));
  lastAnswer.store(expected == 0 || answer <= expected ? answer : expected + (answer - expected) / kRiseDivisor,
                   std::memory_order_relaxed);
  if (waited != Outcome::Answered) {
    // The driver may still answer: the slot waits for that before another call.
    abandoned_.fetch_or(1u << slot);
    return waited;
  }
  return Decode(slot, sequence, reply);
}

int SharedChannel::TakeSlotFor(const wire::ControlRequest& request, wire::Bytes& encoded) {
  if (wire::ReplyBound(request) > kPayloadBytes) return -1;
  encoded = wire::EncodeControlRequest(request);
  if (encoded.size() > kPayloadBytes) return -1;
  return TakeSlot();
}

std::uint32_t SharedChannel::Publish(int slot, std::span<const std::uint8_t> encoded, std::uint32_t state) {
  std::uint8_t* base = Slot(slot);
  const std::uint32_t sequence = sequence_.fetch_add(1) + 1;
  std::memcpy(base + kPayloadOffset, encoded.data(), encoded.size());
  Word(base, kLengthOffset).store(static_cast<std::uint32_t>(encoded.size()), std::memory_order_relaxed);
  Word(base, kSequenceOffset).store(sequence, std::memory_order_relaxed);
  Word(base, kStateOffset).store(state, std::memory_order_release);
  Ring();
  return sequence;
}

void SharedChannel::Ring() {
  // Published before the watch page is read: a driver thread that stops watching
  // looks at the slots again after clearing it, so one of the two sees the other.
  Word(region_, kSubmittedOffset).fetch_add(1, std::memory_order_seq_cst);
  if (Word(watch_, kWatchedOffset).load(std::memory_order_seq_cst) == 0) {
    Word(region_, kDoorbellOffset).fetch_add(1, std::memory_order_seq_cst);
    FutexWake(WordAt(region_, kDoorbellOffset), 1);
  }
}

SharedChannel::Outcome SharedChannel::Decode(int slot, std::uint32_t sequence, wire::ControlReply& reply) {
  std::uint8_t* base = Slot(slot);
  const std::uint32_t length = Word(base, kLengthOffset).load(std::memory_order_relaxed);
  const std::uint32_t echoed = Word(base, kSequenceOffset).load(std::memory_order_relaxed);
  std::optional<wire::ControlReply> decoded;
  // The answer was written on the driver's processor: its lines are fetched at once,
  // not one after another as the decoding reaches them.
  for (std::uint32_t offset = 0; offset < std::min(length, kPayloadBytes); offset += kCacheLineBytes)
    __builtin_prefetch(base + kPayloadOffset + offset);
  if (echoed == sequence && length <= kPayloadBytes)
    decoded = wire::DecodeControlReply(std::span<const std::uint8_t>(base + kPayloadOffset, length));
  ReleaseSlot(slot);
  if (!decoded) return Outcome::Gone;
  reply = std::move(*decoded);
  return Outcome::Answered;
}

bool SharedChannel::PrepareWait(int slot) {
  const auto index = static_cast<std::size_t>(slot);
  if (slotWaits_[index].valid()) return true;
  platform::UniqueFd timer(::timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC));
  platform::UniqueFd wait(::epoll_create1(EPOLL_CLOEXEC));
  if (!timer.valid() || !wait.valid()) return false;
  // The hang-up alone: the driver never writes to an idle primary connection, and one
  // lent to a call is read by that call.
  const std::pair<int, std::uint32_t> members[] = {
      {notify_[index].get(), EPOLLIN}, {timer.get(), EPOLLIN}, {hangUp_.get(), EPOLLRDHUP}};
  for (const auto& [fd, events] : members) {
    epoll_event event{};
    event.events = events;
    event.data.fd = fd;
    if (::epoll_ctl(wait.get(), EPOLL_CTL_ADD, fd, &event) != 0) return false;
  }
  slotTimers_[index] = std::move(timer);
  slotWaits_[index] = std::move(wait);
  return true;
}

bool SharedChannel::HungUp() const {
  pollfd p{hangUp_.get(), POLLRDHUP, 0};
  return ::poll(&p, 1, 0) != 0;
}

SharedChannel::Outcome SharedChannel::Submit(const wire::ControlRequest& request, wire::Deadline deadline,
                                             Submitted* call) {
  if (closed_.load()) return Outcome::Closed;
  if (!hangUp_.valid()) return Outcome::NoSlot;
  wire::Bytes encoded;
  const int slot = TakeSlotFor(request, encoded);
  if (slot < 0) return Outcome::NoSlot;
  const auto index = static_cast<std::size_t>(slot);
  // The timer armed for an earlier call of the slot stays when its time is still to
  // come and no later than this call's deadline: it then wakes this call early, once,
  // and Collect arms it for this call's deadline (a call's patience is many of its
  // answer times, so most calls arm nothing).
  const wire::Deadline armed = slotArmed_[index];
  if (deadline == wire::kNoDeadline || deadline.time_since_epoch().count() <= 0 || !PrepareWait(slot) ||
      ((armed <= Clock::now() || armed > deadline) && !ArmTimer(index, deadline))) {
    ReleaseSlot(slot);
    return Outcome::NoSlot;
  }
  // A late answer to the slot's call before, or one collected without a look at its
  // count, may have left a count.
  Drain(notify_[index].get());

  const std::uint32_t sequence = Publish(slot, encoded, kSlotRequest | kSlotNotify);
  *call = {slot, sequence, deadline, forkGeneration.load(std::memory_order_relaxed)};
  return Outcome::Pending;
}

SharedChannel::Outcome SharedChannel::Collect(const Submitted& call, wire::ControlReply& reply) {
  if (call.forkGeneration != forkGeneration.load(std::memory_order_relaxed)) return Outcome::Gone;
  const auto index = static_cast<std::size_t>(call.slot);
  // An answer's count stays until the slot's next call drains it. Otherwise the count
  // is emptied before the state is looked at again: an answer that comes after the
  // look counts again.
  if (Answered(call.slot)) return Decode(call.slot, call.sequence, reply);
  Drain(notify_[index].get());
  if (Answered(call.slot)) return Decode(call.slot, call.sequence, reply);
  Outcome end = Outcome::Pending;
  const auto now = Clock::now();
  if (closed_.load()) {
    end = Outcome::Closed;
  } else if (now >= call.deadline) {
    end = Outcome::TimedOut;
  } else if (HungUp() || (slotArmed_[index] <= now && !ArmTimer(index, call.deadline))) {
    // The driver went away; or an earlier call's time woke this one, and its own
    // cannot be set.
    end = Outcome::Gone;
  }
  if (end != Outcome::Pending) Abandon(call);
  return end;
}

bool SharedChannel::ArmTimer(std::size_t slot, wire::Deadline deadline) {
  itimerspec due{};
  const auto since = std::chrono::duration_cast<std::chrono::nanoseconds>(deadline.time_since_epoch());
  due.it_value.tv_sec = static_cast<time_t>(since.count() / 1'000'000'000);
  due.it_value.tv_nsec = static_cast<long>(since.count() % 1'000'000'000);
  // Setting the time also empties the timer's count of expiries.
  if (::timerfd_settime(slotTimers_[slot].get(), TFD_TIMER_ABSTIME, &due, nullptr) != 0) {
    slotArmed_[slot] = {};
    return false;
  }
  slotArmed_[slot] = deadline;
  return true;
}

void SharedChannel::Abandon(const Submitted& call) {
  if (call.forkGeneration != forkGeneration.load(std::memory_order_relaxed)) return;
  // The driver may still answer: the slot waits for that before another call.
  abandoned_.fetch_or(1u << call.slot);
}

namespace {

// Spins until `answered` or `until`; from `polite` on it lets any other thread ready
// to run on its processor go first, such as the driver thread that is to answer.
template <typename Answered>
bool SpinFor(Answered answered, Clock::time_point polite, Clock::time_point until) {
  for (unsigned turn = 0;; ++turn) {
    if (answered()) return true;
    if (turn % 64 == 63) {
      const auto now = Clock::now();
      if (now >= until) return false;
      if (now >= polite) ::sched_yield();
    }
    CpuRelax();
  }
}

// The calling thread's timer slack, made fine for one timed sleep: the default lets
// a wake-up come 50 µs late.
class FineTimerSlack {
 public:
  FineTimerSlack() : saved_(::prctl(PR_GET_TIMERSLACK, 0, 0, 0, 0)) { ::prctl(PR_SET_TIMERSLACK, 1000, 0, 0, 0); }
  ~FineTimerSlack() {
    if (saved_ > 0) ::prctl(PR_SET_TIMERSLACK, static_cast<unsigned long>(saved_), 0, 0, 0);
  }
  FineTimerSlack(const FineTimerSlack&) = delete;
  FineTimerSlack& operator=(const FineTimerSlack&) = delete;

 private:
  int saved_;
};

}  // namespace

bool SharedChannel::Answered(int slot) const {
  return (Word(Slot(slot), kStateOffset).load(std::memory_order_acquire) & kSlotStateMask) == kSlotAnswer;
}

SharedChannel::Outcome SharedChannel::Await(int slot, Clock::time_point start, wire::Deadline deadline,
                                            std::chrono::microseconds expected, const std::function<bool()>& alive) {
  auto state = Word(Slot(slot), kStateOffset);
  auto answered = [&] { return Answered(slot); };
  if (expected <= kSpin + kTail) {
    // A quick answer, or one of a kind not seen yet.
    const auto until = std::min(deadline, start + kSpin);
    if (SpinFor(answered, until, until)) return Outcome::Answered;
  } else if (expected < kMaxTimed && start + expected + kTail < deadline && !Crowded()) {
    if (AwaitDue(slot, start + expected - kTail, start + expected + kTail)) return Outcome::Answered;
  }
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

bool SharedChannel::AwaitDue(int slot, Clock::time_point wakeAt, Clock::time_point awakeUntil) {
  auto state = Word(Slot(slot), kStateOffset);
  auto answered = [&] { return Answered(slot); };
  std::uint32_t seen = state.load(std::memory_order_acquire);
  if ((seen & kSlotStateMask) == kSlotAnswer) return true;
  if (!state.compare_exchange_strong(seen, seen | kSlotWaiting)) return answered();
  seen |= kSlotWaiting;
  {
    const FineTimerSlack slack;
    for (auto now = Clock::now(); now < wakeAt && !answered() && !closed_.load(); now = Clock::now())
      FutexWait(WordAt(Slot(slot), kStateOffset), seen,
                std::chrono::duration_cast<std::chrono::nanoseconds>(wakeAt - now));
  }
  if (answered()) return true;
  // Awake only while the driver threads computing leave a processor to this call:
  // otherwise it would take from them, and it and the next calls sleep.
  const unsigned awake = awakeCalls.fetch_add(1, std::memory_order_relaxed) + 1;
  bool done = false;
  if (Word(watch_, kBusyOffset).load(std::memory_order_relaxed) + awake > Processors()) {
    crowdedCalls.store(kCrowdedCalls, std::memory_order_relaxed);
  } else if (state.compare_exchange_strong(seen, seen & ~kSlotWaiting)) {  // no wake-up needed now
    done = SpinFor(answered, wakeAt, awakeUntil);
  }
  awakeCalls.fetch_sub(1, std::memory_order_relaxed);
  return done || answered();
}

void SharedChannel::ForgetParentCalls() {
  forkGeneration.fetch_add(1, std::memory_order_relaxed);
  awakeCalls.store(0, std::memory_order_relaxed);
  crowdedCalls.store(0, std::memory_order_relaxed);
}

void SharedChannel::Close() {
  closed_.store(true);
  for (std::uint32_t slot = 0; slot < kRegionSlots; ++slot)
    FutexWake(WordAt(Slot(static_cast<int>(slot)), kStateOffset), INT_MAX);
  // Submitted calls learn it when they look next: their wait descriptors turn readable.
  const std::uint64_t one = 1;
  for (const platform::UniqueFd& fd : notify_) {
    if (!fd.valid()) continue;
    [[maybe_unused]] const ssize_t n = ::write(fd.get(), &one, sizeof one);
  }
}

}  // namespace hx::devaccess
