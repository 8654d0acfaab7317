// The breaker's states: closed, open with probes spaced out, closed again.
#include "board_breaker.hpp"

#include <algorithm>

namespace hx::offload {

BoardBreaker::Pass BoardBreaker::Admit(Clock::time_point now) {
  if (!open_.load(std::memory_order_acquire)) return Pass::kClosed;
  const std::lock_guard lock(mutex_);
  if (!open_.load(std::memory_order_relaxed)) return Pass::kClosed;
  if (now < nextProbe_ || (probing_ && now < probeLapses_)) return Pass::kRefused;
  probing_ = true;
  probeLapses_ = now + deadline_;
  return Pass::kProbe;
}

void BoardBreaker::Answered(Pass pass) {
  if (pass == Pass::kRefused || !open_.load(std::memory_order_acquire)) return;
  const std::lock_guard lock(mutex_);
  open_.store(false, std::memory_order_release);
  probing_ = false;
  gap_ = Clock::duration{0};
}

void BoardBreaker::Unanswered(Pass pass, Clock::time_point now) {
  if (pass == Pass::kRefused) return;
  const std::lock_guard lock(mutex_);
  if (pass == Pass::kProbe) {
    probing_ = false;
    if (!open_.load(std::memory_order_relaxed)) return;  // another call's answer closed it meanwhile
    gap_ = std::min<Clock::duration>(gap_ * 2, kLongestProbeGap);
  } else if (!open_.load(std::memory_order_relaxed)) {
    open_.store(true, std::memory_order_release);
    gap_ = kFirstProbeGap;
  } else {
    return;  // a call sent before the breaker opened: the probes keep their pace
  }
  nextProbe_ = now + gap_;
}

bool BoardBreaker::answering() const { return !open_.load(std::memory_order_acquire); }

}  // namespace hx::offload
