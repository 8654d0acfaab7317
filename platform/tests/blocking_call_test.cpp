// RunBlocking: without a waiter the work runs on the calling thread; with one, on a
// helper thread while the waiter keeps the caller's own work going, and the result or
// exception comes back to the caller.
#include "hx/platform/blocking_call.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>

namespace hx::platform {
namespace {

using namespace std::chrono_literals;

// Does "the thread's other work" (counts turns) until the wait is over.
class CountingWaiter : public ThreadWaiter {
 public:
  void WaitUntil(const std::function<bool()>& finished) override {
    ++waits;
    while (!finished()) {
      ++turns;
      std::this_thread::sleep_for(1ms);
    }
  }
  void Wake() override { ++wakes; }

  std::atomic<int> waits{0}, turns{0}, wakes{0};
};

struct Installed {
  explicit Installed(ThreadWaiter* waiter) { SetThreadWaiter(waiter); }
  ~Installed() { SetThreadWaiter(nullptr); }
};

TEST(BlockingCall, WithoutAWaiterTheWorkRunsOnTheCallingThread) {
  const auto caller = std::this_thread::get_id();
  EXPECT_EQ(RunBlocking([] { return std::this_thread::get_id(); }), caller);
}

TEST(BlockingCall, WithAWaiterTheCallerKeepsWorkingUntilTheWorkIsDone) {
  CountingWaiter waiter;
  Installed installed(&waiter);
  const auto caller = std::this_thread::get_id();
  const auto worker = RunBlocking([] {
    std::this_thread::sleep_for(200ms);
    return std::this_thread::get_id();
  });
  EXPECT_NE(worker, caller);
  EXPECT_EQ(waiter.waits.load(), 1);
  EXPECT_GT(waiter.turns.load(), 50) << "the caller's own work went on while it waited";
  EXPECT_GE(waiter.wakes.load(), 1);

  // Work that is done at once does not enter the waiter; exceptions reach the caller.
  EXPECT_EQ(RunBlocking([] { return 7; }), 7);
  EXPECT_EQ(waiter.waits.load(), 1);
  EXPECT_THROW(RunBlocking([]() -> int { throw std::runtime_error("no"); }), std::runtime_error);
  // The waiter belongs to its thread alone.
  std::thread other([] { EXPECT_EQ(CurrentThreadWaiter(), nullptr); });
  other.join();
}

}  // namespace
}  // namespace hx::platform
