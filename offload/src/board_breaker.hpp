#pragma once
// Whether the process's calls ask the board at all: the breaker between the
// library's callers and a driver that stopped answering.
//
// Closed, every call goes to the board. A call that is not answered within its
// patience opens it: from then on calls are refused at once (their callers compute
// in software) except for one probe at a time, which waits its patience like any
// call. The first probe may go kFirstProbeGap after the breaker opened; each probe
// that is not answered either doubles the gap before the next one, up to
// kLongestProbeGap. The first answer (a probe's, or a call's sent before the
// breaker opened) closes it. A probe that never reports back (its thread ended, or
// this is a forked copy of the process) stops counting as one after the call
// deadline. Thread-safe; one per process.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>

namespace hx::offload {

class BoardBreaker {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::milliseconds kFirstProbeGap{10};
  static constexpr std::chrono::milliseconds kLongestProbeGap{500};

  // `deadline`: the longest a call (a probe among them) waits for its answer.
  explicit BoardBreaker(Clock::duration deadline) : deadline_(deadline) {}

  enum class Pass {
    kClosed,   // the board is asked as usual
    kProbe,    // the board is asked by this call alone, to see whether it answers again
    kRefused,  // the board is left alone: compute in software
  };
  Pass Admit(Clock::time_point now);
  // The board answered a call admitted with `pass`.
  void Answered(Pass pass);
  // A call admitted with `pass` gave up on its answer.
  void Unanswered(Pass pass, Clock::time_point now);
  // False from a call that went unanswered until the next answer.
  bool answering() const;
  // Held across fork(), so that the child inherits the state whole.
  void LockForFork() { mutex_.lock(); }
  void UnlockAfterFork() { mutex_.unlock(); }

 private:
  const Clock::duration deadline_;
  // Read without the mutex by calls while it is closed; written with it held.
  std::atomic<bool> open_{false};
  std::mutex mutex_;
  Clock::duration gap_{0};         // before the next probe
  Clock::time_point nextProbe_;    // no probe before this
  bool probing_ = false;           // a probe is out
  Clock::time_point probeLapses_;  // a probe still out by then no longer counts
};

}  // namespace hx::offload
