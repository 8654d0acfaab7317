// The sub-agent's library worker: a job the driver holds up costs its caller the
// patience once, later callers nothing while it is held up, and the jobs after it
// run again once it ends.
#include "library_worker.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

namespace hx::snmpagent {
namespace {

using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

TEST(LibraryWorker, AHeldUpJobCostsThePatienceOnceAndLaterCallersNothing) {
  LibraryWorker worker;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  const milliseconds patience(100);

  auto began = Clock::now();
  EXPECT_FALSE(worker.Run([released] { released.wait(); }, patience)) << "a job held up ended in time";
  EXPECT_GE(Clock::now() - began, patience);

  std::atomic<bool> ran{false};
  began = Clock::now();
  EXPECT_FALSE(worker.Run([&ran] { ran = true; }, patience));
  EXPECT_LT(Clock::now() - began, patience) << "a caller waited for a job already held up past a patience";
  release.set_value();

  // Once the held-up job has ended, jobs run and are waited for.
  bool answered = false;
  for (int i = 0; i < 50 && !answered; ++i) {
    answered = worker.Run([&ran] { ran = true; }, patience);
    if (!answered) std::this_thread::sleep_for(milliseconds(10));
  }
  EXPECT_TRUE(answered);
  EXPECT_TRUE(ran);
}

TEST(LibraryWorker, StopWaitsForTheJobInFlightAndRefusesLaterOnes) {
  LibraryWorker worker;
  std::atomic<bool> ended{false};
  EXPECT_FALSE(worker.Run(
      [&ended] {
        std::this_thread::sleep_for(milliseconds(200));
        ended = true;
      },
      milliseconds(10)));
  worker.Stop();
  EXPECT_TRUE(ended) << "Stop returned while a job still ran";
  EXPECT_FALSE(worker.Run([] {}, milliseconds(100)));
}

}  // namespace
}  // namespace hx::snmpagent
