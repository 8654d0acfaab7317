#pragma once
// Ctrl-C (SIGINT) and SIGTERM for the commands that run until they are stopped: while
// an InterruptGuard lives, either signal only sets a flag that the command polls, so
// that it can stop its test the way the page's button would.
#include <csignal>

namespace hx::diag::cli {

class InterruptGuard {
 public:
  InterruptGuard() {
    interrupted_ = 0;
    struct sigaction action {};
    action.sa_handler = &OnSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, &oldInt_);
    sigaction(SIGTERM, &action, &oldTerm_);
  }
  ~InterruptGuard() {
    sigaction(SIGINT, &oldInt_, nullptr);
    sigaction(SIGTERM, &oldTerm_, nullptr);
  }
  InterruptGuard(const InterruptGuard&) = delete;
  InterruptGuard& operator=(const InterruptGuard&) = delete;

  static bool interrupted() { return interrupted_ != 0; }

 private:
  static void OnSignal(int) { interrupted_ = 1; }
  static inline volatile std::sig_atomic_t interrupted_ = 0;
  struct sigaction oldInt_ {};
  struct sigaction oldTerm_ {};
};

}  // namespace hx::diag::cli
