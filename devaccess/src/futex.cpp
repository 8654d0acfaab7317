/*
 * Wraps the kernel's futex calls: waiting on one word, waking its waiters, and waiting on several
 * words at once. FutexWait reports nothing about why it returned, so callers have to look at the
 * word again. A negative timeout waits without limit.
 */
#include "hx/devaccess/futex.hpp"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

namespace hx::devaccess {

namespace {

// A private futex is matched by address within one process only. Waiter and waker must pass the
// same `shared`, or the wake misses the waiter.
int Op(int op, bool shared) { return shared ? op : (op | FUTEX_PRIVATE_FLAG); }

#ifndef SYS_futex_waitv
constexpr long SYS_futex_waitv = 449;
#endif
#ifndef FUTEX_32
constexpr unsigned FUTEX_32 = 2;
#endif

// struct futex_waitv of <linux/futex.h>, declared here for older headers.
struct KernelWaiter {
  std::uint64_t val;
  std::uint64_t uaddr;
  std::uint32_t flags;
  std::uint32_t reserved;
};

}  // namespace

// Returns at once when the word no longer holds `expected`. The timeout is relative: 1'500'000'000
// ns becomes 1 s and 500'000'000 ns.
void FutexWait(std::uint32_t* word, std::uint32_t expected, std::chrono::nanoseconds timeout, bool shared) {
  timespec limit{};
  timespec* limitPointer = nullptr;
  if (timeout.count() >= 0) {
    limit.tv_sec = static_cast<time_t>(timeout.count() / 1'000'000'000);
    limit.tv_nsec = static_cast<long>(timeout.count() % 1'000'000'000);
    limitPointer = &limit;
  }
  ::syscall(SYS_futex, word, Op(FUTEX_WAIT, shared), expected, limitPointer, nullptr, 0);
}

void FutexWake(std::uint32_t* word, int count, bool shared) {
  ::syscall(SYS_futex, word, Op(FUTEX_WAKE, shared), count, nullptr, nullptr, 0);
}

int FutexWaitAny(std::span<const FutexWaiter> waiters, std::chrono::nanoseconds timeout) {
  KernelWaiter kernel[kMaxFutexWaiters];
  const std::size_t count = waiters.size() < kMaxFutexWaiters ? waiters.size() : kMaxFutexWaiters;
  for (std::size_t i = 0; i < count; ++i) {
    kernel[i].val = waiters[i].expected;
    kernel[i].uaddr = reinterpret_cast<std::uintptr_t>(waiters[i].word);
    kernel[i].flags = FUTEX_32 | (waiters[i].shared ? 0 : FUTEX_PRIVATE_FLAG);
    // The kernel refuses the list if this field is not zero.
    kernel[i].reserved = 0;
  }
  // The call takes an absolute time on the clock it is given.
  timespec until{};
  timespec* untilPointer = nullptr;
  if (timeout.count() >= 0 && ::clock_gettime(CLOCK_MONOTONIC, &until) == 0) {
    // Carries whole seconds over: at 5.7 s with a timeout of 0.6 s, ns is 1'300'000'000, which
    // gives 6 s and 300'000'000 ns.
    const std::int64_t ns = static_cast<std::int64_t>(until.tv_nsec) + timeout.count() % 1'000'000'000;
    until.tv_sec += static_cast<time_t>(timeout.count() / 1'000'000'000 + ns / 1'000'000'000);
    until.tv_nsec = static_cast<long>(ns % 1'000'000'000);
    untilPointer = &until;
  }
  const long woken = ::syscall(SYS_futex_waitv, kernel, count, 0, untilPointer, CLOCK_MONOTONIC);
  // The index of a woken waiter; a timeout, a word that had already changed and an error all give
  // -1.
  return woken >= 0 ? static_cast<int>(woken) : -1;
}

bool FutexWaitAnySupported() {
  static const bool supported = [] {
    // An empty list is refused with EINVAL by a kernel that knows the call.
    return ::syscall(SYS_futex_waitv, nullptr, 0, 0, nullptr, CLOCK_MONOTONIC) < 0 && errno == EINVAL;
  }();
  return supported;
}

}  // namespace hx::devaccess
