// The event waiter's back-off over several outages of its driver: it grows while the
// driver stays away, and a driver that came back and served starts the next outage
// at the first, short delay again.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

#include "callback_recorder.hpp"
#include "event_delivery.hpp"
#include "fake_event_source.hpp"

namespace hx::mgmt::testing {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Polls until `done` holds or `limit` passes; whether it held.
bool Within(std::chrono::milliseconds limit, const std::function<bool()>& done) {
  const auto end = Clock::now() + limit;
  while (!done()) {
    if (Clock::now() >= end) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

// The first delay and a cap well above what the first outage grows to.
constexpr RetryPolicy kPolicy{std::chrono::milliseconds(20), std::chrono::milliseconds(3000)};
// Tries during the first outage: its delays grow to 20 ms x 1.6^8, about 0.86 s.
constexpr int kFirstOutageTries = 7;
// What the first retry of the second outage may take: the first delay with its
// spread and a scheduler's margin, far below the grown one.
constexpr auto kFirstStepBound = 300ms;

TEST(EventRetry, ASecondOutageStartsAgainAtTheFirstDelay) {
  struct Case {
    const char* what;
    bool eventBetween;  // the driver delivered an event between the outages, or only waited
  };
  for (const Case& c : {Case{"an event delivered between", true}, Case{"a quiet wait between", false}}) {
    SCOPED_TRACE(c.what);
    recorder::Reset();
    auto driver = std::make_shared<FakeDriver>();
    CallbackTable callbacks;
    EventDelivery delivery(callbacks, driver->Factory(), {.retry = kPolicy});
    ASSERT_EQ(delivery.Start(), TMX_STATUS_OK);
    callbacks.Register(2, &recorder::CallbackA);

    // The first outage, long enough for the delays to grow.
    driver->GoAway();
    const int before = driver->attempts();
    ASSERT_TRUE(Within(10s, [&] { return driver->attempts() >= before + kFirstOutageTries; }))
        << "the waiter stopped trying while the driver was away";
    const int opened = driver->opened();
    driver->ComeBack();
    ASSERT_TRUE(Within(10s, [&] { return driver->opened() > opened; })) << "the waiter never came back";
    if (c.eventBetween) {
      driver->Raise(2, 1, 1);
      ASSERT_EQ(recorder::AwaitCount(1).size(), 1u);
    } else {
      std::this_thread::sleep_for(4 * kPolicy.initial);
    }

    // The second outage: the first retry comes after about the first delay.
    const int tries = driver->attempts();
    const auto away = Clock::now();
    driver->GoAway();
    ASSERT_TRUE(Within(10s, [&] { return driver->attempts() > tries; })) << "no retry in the second outage";
    const auto firstRetry = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - away);
    EXPECT_LT(firstRetry, kFirstStepBound) << "the second outage's first retry came after " << firstRetry.count()
                                           << " ms: the back-off of the first outage was kept";
    delivery.Stop();
  }
}

}  // namespace
}  // namespace hx::mgmt::testing
