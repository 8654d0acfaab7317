// Event delivery between a stand-in driver and the callback table: what reaches
// the callbacks, that the waiter comes back to a driver that failed a wait, went
// away or was not there yet, and that every kind of stop ends both threads.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "callback_recorder.hpp"
#include "event_delivery.hpp"
#include "fake_event_source.hpp"

namespace hx::mgmt::testing {
namespace {

using recorder::CallbackA;
using recorder::CallbackB;

// Starts real threads, counts those that ended, and refuses the call numbered
// `failAt` (1-based; 0 never).
class TrackingStarter {
 public:
  explicit TrackingStarter(int failAt = 0) : failAt_(failAt) {}
  ThreadStarter starter() {
    return [this](std::function<void()> body) {
      if (++calls_ == failAt_) throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
      ++started_;
      return std::thread([this, body = std::move(body)] {
        body();
        std::lock_guard lock(mutex_);
        ++ended_;
        changed_.notify_all();
      });
    };
  }
  void AwaitEnded(int count) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return ended_ >= count; });
  }
  int started() const { return started_; }
  int ended() {
    std::lock_guard lock(mutex_);
    return ended_;
  }

 private:
  int failAt_;
  std::atomic<int> calls_{0};
  std::atomic<int> started_{0};
  std::mutex mutex_;
  std::condition_variable changed_;
  int ended_ = 0;
};

// Retries quick enough for a unit test.
constexpr RetryPolicy kQuickRetry{std::chrono::milliseconds(10), std::chrono::milliseconds(40)};

class EventDeliveryTest : public ::testing::Test {
 protected:
  void SetUp() override { recorder::Reset(); }
  void TearDown() override { recorder::Reset(); }

  std::unique_ptr<EventDelivery> Make(TrackingStarter& starter, RetryPolicy retry = kQuickRetry) {
    return std::make_unique<EventDelivery>(
        callbacks, driver->Factory(),
        DeliverySettings{.retry = retry, .onDriverFound = [this] { ++found; }, .starter = starter.starter()});
  }

  std::shared_ptr<FakeDriver> driver = std::make_shared<FakeDriver>();
  CallbackTable callbacks;
  TrackingStarter threads;
  std::atomic<int> found{0};  // calls of the found hook
};

TEST_F(EventDeliveryTest, DeliversEachEventWithItsLocationText) {
  auto delivery = Make(threads);
  ASSERT_EQ(delivery->Start(), TMX_STATUS_OK);
  callbacks.Register(1, &CallbackA);
  callbacks.Register(2, &CallbackA);
  driver->Raise(2, 1, 14);
  driver->Raise(1, -1, 5);
  driver->Raise(2, 3, 7);
  EXPECT_EQ(recorder::AwaitCount(3), (std::vector<Delivery>{{'A', 2, "Helixor device in bus 1 dev 14"},
                                                            {'A', 1, "Helixor device in slot 5"},
                                                            {'A', 2, "Helixor device in bus 3 dev 7"}}));
}

TEST_F(EventDeliveryTest, CodesWithoutCallbackAreDropped) {
  auto delivery = Make(threads);
  ASSERT_EQ(delivery->Start(), TMX_STATUS_OK);
  callbacks.Register(1, &CallbackA);
  callbacks.Register(2, &CallbackA);
  callbacks.Register(4, &CallbackA);
  // No callback for 3 or 0, no slot at all for 5 and beyond; then one that is delivered.
  for (std::uint32_t code : {3u, 0u, 5u, 0x7FFFFFFFu, 0xFFFFFFFFu}) driver->Raise(code, 2, 11);
  driver->Raise(4, 2, 11);
  EXPECT_EQ(recorder::AwaitCount(1), (std::vector<Delivery>{{'A', 4, "Helixor device in bus 2 dev 11"}}));
  driver->AwaitIdleWaiter();
  delivery->Stop();
  EXPECT_EQ(recorder::Calls().size(), 1u);
}

TEST_F(EventDeliveryTest, LaterRegistrationReplacesEarlierAndUnregistrationEmpties) {
  auto delivery = Make(threads);
  ASSERT_EQ(delivery->Start(), TMX_STATUS_OK);
  callbacks.Register(2, &CallbackA);
  callbacks.Register(2, &CallbackB);
  callbacks.Register(3, &CallbackA);
  callbacks.Unregister(3);
  driver->Raise(3, 1, 1);
  driver->Raise(2, 1, 2);
  EXPECT_EQ(recorder::AwaitCount(1), (std::vector<Delivery>{{'B', 2, "Helixor device in bus 1 dev 2"}}));
}

TEST_F(EventDeliveryTest, StartEmptiesTheTableButARepeatedStartDoesNot) {
  auto delivery = Make(threads);
  callbacks.Register(2, &CallbackA);  // before the start: dropped by it
  ASSERT_EQ(delivery->Start(), TMX_STATUS_OK);
  EXPECT_EQ(callbacks.Find(2), nullptr);
  callbacks.Register(1, &CallbackB);
  ASSERT_EQ(delivery->Start(), TMX_STATUS_OK);  // already running: nothing changes
  driver->AwaitIdleWaiter();
  EXPECT_EQ(driver->opened(), 1);
  EXPECT_EQ(threads.started(), 2);
  driver->Raise(2, 1, 1);
  driver->Raise(1, 1, 1);
  EXPECT_EQ(recorder::AwaitCount(1), (std::vector<Delivery>{{'B', 1, "Helixor device in bus 1 dev 1"}}));

  delivery->Stop();
  ASSERT_EQ(delivery->Start(), TMX_STATUS_OK);  // after a stop: empty again
  EXPECT_EQ(callbacks.Find(1), nullptr);
  driver->AwaitIdleWaiter();
  EXPECT_EQ(driver->opened(), 2);  // a session of its own
}

TEST_F(EventDeliveryTest, StopEndsAWaitingWaiterAndIsHarmlessTwice) {
  auto delivery = Make(threads);
  delivery->Stop();  // never started
  ASSERT_EQ(delivery->Start(), TMX_STATUS_OK);
  driver->AwaitIdleWaiter();
  delivery->Stop();
  EXPECT_FALSE(delivery->running());
  EXPECT_EQ(threads.ended(), 2);
  delivery->Stop();
}

TEST_F(EventDeliveryTest, AFailedWaitIsTriedAgainWithTheCallbacksKept) {
  auto delivery = Make(threads);
  ASSERT_EQ(delivery->Start(), TMX_STATUS_OK);
  callbacks.Register(2, &CallbackA);
  driver->AwaitIdleWaiter();
  const int attempts = driver->attempts();
  driver->FailWait();
  driver->AwaitAttempts(attempts + 1);  // after its delay, the waiter connects again
  driver->AwaitIdleWaiter();
  EXPECT_EQ(driver->opened(), 1);  // the same session: the driver did not go away
  EXPECT_EQ(found.load(), 1);
  driver->Raise(2, 1, 3);
  EXPECT_EQ(recorder::AwaitCount(1), (std::vector<Delivery>{{'A', 2, "Helixor device in bus 1 dev 3"}}));
  EXPECT_EQ(threads.started(), 2);  // no thread was started for it
}

TEST_F(EventDeliveryTest, ADriverThatGoesAwayOrRestartsIsWaitedOnAgain) {
  auto delivery = Make(threads);
  ASSERT_EQ(delivery->Start(), TMX_STATUS_OK);
  callbacks.Register(2, &CallbackA);
  driver->AwaitIdleWaiter();

  driver->Restart();
  driver->AwaitIdleWaiter();
  EXPECT_EQ(driver->opened(), 2);
  driver->Raise(2, 1, 1);
  recorder::AwaitCount(1);

  driver->GoAway();
  const int attempts = driver->attempts();
  driver->AwaitAttempts(attempts + 3);  // it keeps trying while the driver is away
  driver->ComeBack();
  driver->AwaitIdleWaiter();
  EXPECT_EQ(driver->opened(), 3);
  EXPECT_EQ(found.load(), 2);  // after each return, not at the start
  driver->Raise(2, 1, 2);
  EXPECT_EQ(recorder::AwaitCount(2).back(), (Delivery{'A', 2, "Helixor device in bus 1 dev 2"}));
}

TEST_F(EventDeliveryTest, ADriverThatIsNotThereAtTheStartIsFoundLater) {
  driver->GoAway();
  auto delivery = Make(threads);
  ASSERT_EQ(delivery->Start(), TMX_STATUS_OK);
  EXPECT_TRUE(delivery->running());
  callbacks.Register(4, &CallbackB);  // after the start: kept
  driver->AwaitAttempts(3);
  EXPECT_EQ(found.load(), 0);
  driver->ComeBack();
  driver->AwaitIdleWaiter();
  EXPECT_EQ(found.load(), 1);
  driver->Raise(4, -1, 4);
  EXPECT_EQ(recorder::AwaitCount(1), (std::vector<Delivery>{{'B', 4, "Helixor device in slot 4"}}));
}

TEST_F(EventDeliveryTest, ARepeatedStartConnectsBeforeItReturnsAndWakesTheWaiter) {
  driver->GoAway();
  auto delivery = Make(threads, {std::chrono::minutes(10), std::chrono::minutes(10)});
  ASSERT_EQ(delivery->Start(), TMX_STATUS_OK);
  callbacks.Register(1, &CallbackA);
  driver->AwaitAttempts(2);  // the start's and the waiter's: it sleeps for its delay now
  driver->ComeBack();
  ASSERT_EQ(delivery->Start(), TMX_STATUS_OK);
  EXPECT_EQ(driver->opened(), 1);
  EXPECT_EQ(callbacks.Find(1), &CallbackA);
  driver->Raise(1, 1, 1);  // kept by the session for the waiter, which wakes now
  EXPECT_EQ(recorder::AwaitCount(1), (std::vector<Delivery>{{'A', 1, "Helixor device in bus 1 dev 1"}}));
}

TEST_F(EventDeliveryTest, AStartWhoseCallerCouldNotReadTheDriverHasTheWaiterCallTheHook) {
  auto delivery = Make(threads);
  ASSERT_EQ(delivery->Start(/*driverRead=*/false), TMX_STATUS_OK);
  driver->AwaitIdleWaiter();
  EXPECT_EQ(found.load(), 1);
}

TEST_F(EventDeliveryTest, StopEndsAWaiterBetweenTwoTries) {
  driver->GoAway();
  auto delivery = Make(threads, {std::chrono::minutes(10), std::chrono::minutes(10)});
  ASSERT_EQ(delivery->Start(), TMX_STATUS_OK);
  driver->AwaitAttempts(2);
  const auto began = std::chrono::steady_clock::now();
  delivery->Stop();
  EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::minutes(1));
  EXPECT_EQ(threads.ended(), 2);
}

TEST_F(EventDeliveryTest, AStartThatFailsLeavesNothingRunning) {
  struct Case {
    const char* what;
    int failAt;  // thread start that fails: 1 the dispatcher, 2 the waiter; 0 no source
  };
  for (const Case& c : {Case{"no event source", 0}, Case{"dispatcher", 1}, Case{"waiter", 2}}) {
    SCOPED_TRACE(c.what);
    auto driverForCase = std::make_shared<FakeDriver>();
    EventSourceFactory sources = driverForCase->Factory();
    if (c.failAt == 0) sources = [] { return std::unique_ptr<EventSource>(); };
    TrackingStarter starter(c.failAt);
    EventDelivery delivery(callbacks, sources, {.retry = kQuickRetry, .starter = starter.starter()});
    EXPECT_EQ(delivery.Start(), TMX_STATUS_EVENT_THREADS);
    EXPECT_FALSE(delivery.running());
    EXPECT_EQ(starter.ended(), starter.started());  // a dispatcher that did start has ended
    delivery.Stop();
    if (c.failAt != 0) {
      // The next start (past the failing call) works.
      EXPECT_EQ(delivery.Start(), TMX_STATUS_OK);
      delivery.Stop();
    }
  }
}

TEST_F(EventDeliveryTest, ACallbackMayStopDelivery) {
  auto delivery = Make(threads);
  ASSERT_EQ(delivery->Start(), TMX_STATUS_OK);
  callbacks.Register(2, &CallbackA);
  recorder::SetHook([&] { delivery->Stop(); });
  driver->Raise(2, 1, 1);
  recorder::AwaitCount(1);
  threads.AwaitEnded(2);  // the dispatcher ended itself after the callback returned
  EXPECT_FALSE(delivery->running());
}

TEST_F(EventDeliveryTest, ABusyDispatcherLosesNothingBelowTheLimitAndKeepsTheNewest) {
  auto delivery = Make(threads);
  ASSERT_EQ(delivery->Start(), TMX_STATUS_OK);
  callbacks.Register(2, &CallbackA);
  std::mutex gateMutex;
  std::condition_variable gateChanged;
  bool open = false;
  recorder::SetHook([&] {
    std::unique_lock lock(gateMutex);
    gateChanged.wait(lock, [&] { return open; });
  });
  driver->Raise(2, 0, 0);
  recorder::AwaitCount(1);  // the dispatcher is held inside this call
  const int more = static_cast<int>(EventDelivery::kPendingLimit) + 5;
  for (int i = 1; i <= more; ++i) driver->Raise(2, 0, i);
  driver->AwaitIdleWaiter();  // the waiter took them all
  {
    std::lock_guard lock(gateMutex);
    open = true;
  }
  gateChanged.notify_all();
  const auto calls = recorder::AwaitCount(EventDelivery::kPendingLimit + 1);
  delivery->Stop();
  ASSERT_EQ(recorder::Calls().size(), EventDelivery::kPendingLimit + 1);
  for (std::size_t i = 0; i < EventDelivery::kPendingLimit; ++i) {
    EXPECT_EQ(calls[i].text, "Helixor device in bus 0 dev " + std::to_string(i));
  }
  EXPECT_EQ(calls.back().text, "Helixor device in bus 0 dev " + std::to_string(more));
}

}  // namespace
}  // namespace hx::mgmt::testing
