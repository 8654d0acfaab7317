#pragma once
// Futexes: sleeping on a word until another thread or process changes it and wakes
// it. Words in a region shared between processes take the shared form (the default);
// words private to one process may take the cheaper private form.
#include <chrono>
#include <cstdint>
#include <span>

namespace hx::devaccess {

// Sleeps while *word == expected, at most `timeout` (negative: without a limit).
// Returns at a wake-up, a change of the word, a signal or the timeout alike: the
// caller looks at the word again.
void FutexWait(std::uint32_t* word, std::uint32_t expected, std::chrono::nanoseconds timeout, bool shared = true);
// Wakes up to `count` sleepers of the word.
void FutexWake(std::uint32_t* word, int count, bool shared = true);

// Sleeping on several words at once (futex_waitv, Linux 5.16).
struct FutexWaiter {
  std::uint32_t* word = nullptr;
  std::uint32_t expected = 0;
  bool shared = true;
};
inline constexpr std::size_t kMaxFutexWaiters = 128;
// Sleeps until one of the words is woken, at most `timeout` (negative: without a
// limit); returns at once when one of them differs from its expected value. The index
// of the word that was woken, or -1.
int FutexWaitAny(std::span<const FutexWaiter> waiters, std::chrono::nanoseconds timeout = std::chrono::nanoseconds(-1));
// Whether the running kernel can sleep on several words.
bool FutexWaitAnySupported();

// The processor's hint that the caller spins.
inline void CpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield");
#endif
}

}  // namespace hx::devaccess
