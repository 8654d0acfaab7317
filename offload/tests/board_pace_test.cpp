// The breaker's states and the patience learnt from answer times, on explicit
// moments in time (no sleeping): one probe at a time, spaced out from 10 ms up to
// 500 ms, closed by the first answer; a probe that never reports back lapses after
// the deadline; the patience of a kind from its own recent answers only.
#include <gtest/gtest.h>

#include "answer_times.hpp"
#include "board_breaker.hpp"

namespace hx::offload::testing {
namespace {

using namespace std::chrono_literals;
using Pass = BoardBreaker::Pass;
using Clock = BoardBreaker::Clock;

constexpr auto kDeadline = 5s;

class BreakerTest : public ::testing::Test {
 protected:
  // Opens the breaker at t0 with a call that went unanswered.
  void SetUp() override {
    ASSERT_EQ(breaker_.Admit(t0_), Pass::kClosed);
    breaker_.Unanswered(Pass::kClosed, t0_);
    ASSERT_FALSE(breaker_.answering());
  }
  Clock::time_point At(Clock::duration d) const { return t0_ + d; }

  BoardBreaker breaker_{kDeadline};
  const Clock::time_point t0_ = Clock::now();
};

TEST_F(BreakerTest, OneProbeAtATimeEachUnansweredOneDoublingTheGapUpTo500Ms) {
  Clock::duration now = 0ms;
  for (const auto gap : {10ms, 20ms, 40ms, 80ms, 160ms, 320ms, 500ms, 500ms}) {
    SCOPED_TRACE(gap.count());
    EXPECT_EQ(breaker_.Admit(At(now + gap - 1ms)), Pass::kRefused) << "before the gap is over";
    EXPECT_EQ(breaker_.Admit(At(now + gap)), Pass::kProbe);
    EXPECT_EQ(breaker_.Admit(At(now + gap + 1ms)), Pass::kRefused) << "while a probe is out";
    now += gap + 50ms;
    breaker_.Unanswered(Pass::kProbe, At(now));
  }
  EXPECT_FALSE(breaker_.answering());
}

TEST_F(BreakerTest, TheFirstAnswerClosesItAndTheNextStallStartsAgainAt10Ms) {
  ASSERT_EQ(breaker_.Admit(At(10ms)), Pass::kProbe);
  breaker_.Unanswered(Pass::kProbe, At(60ms));
  ASSERT_EQ(breaker_.Admit(At(80ms)), Pass::kProbe);
  breaker_.Answered(Pass::kProbe);
  EXPECT_TRUE(breaker_.answering());
  EXPECT_EQ(breaker_.Admit(At(81ms)), Pass::kClosed);

  breaker_.Unanswered(Pass::kClosed, At(100ms));
  EXPECT_EQ(breaker_.Admit(At(109ms)), Pass::kRefused);
  EXPECT_EQ(breaker_.Admit(At(110ms)), Pass::kProbe);
}

TEST_F(BreakerTest, AProbeThatNeverReportsBackLapsesAfterTheDeadline) {
  ASSERT_EQ(breaker_.Admit(At(10ms)), Pass::kProbe);  // its thread is never heard of again
  EXPECT_EQ(breaker_.Admit(At(10ms + kDeadline - 1ms)), Pass::kRefused);
  EXPECT_EQ(breaker_.Admit(At(10ms + kDeadline)), Pass::kProbe);
}

TEST_F(BreakerTest, CallsSentBeforeItOpenedDoNotChangeTheProbesPace) {
  ASSERT_EQ(breaker_.Admit(At(10ms)), Pass::kProbe);
  breaker_.Unanswered(Pass::kProbe, At(60ms));  // next probe at 80 ms
  breaker_.Unanswered(Pass::kClosed, At(65ms));
  EXPECT_EQ(breaker_.Admit(At(79ms)), Pass::kRefused);
  EXPECT_EQ(breaker_.Admit(At(80ms)), Pass::kProbe);
  breaker_.Answered(Pass::kRefused);  // a refused call tells nothing
  EXPECT_FALSE(breaker_.answering());
}

const CallKind kCrt{0x222007, 18, 2048, 0};
const CallKind kPublic{0x222007, 34, 2048, 24};
const CallKind kPlainPrivate{0x222007, 34, 2048, 2048};

TEST(AnswerTimes, APatienceFromTheKindsOwnRecentAnswers) {
  AnswerTimes times;
  const auto deadline = AnswerTimes::Duration(kDeadline);
  EXPECT_EQ(times.Patience(kCrt, deadline), 100ms) << "a kind not seen yet";
  for (int i = 0; i < 3; ++i) times.Answered(kCrt, 2ms);
  EXPECT_EQ(times.Patience(kCrt, deadline), 100ms) << "three answers are not enough";
  times.Answered(kCrt, 2ms);
  EXPECT_EQ(times.Patience(kCrt, deadline), 50ms) << "four times 2 ms is below the floor";
  times.Answered(kCrt, 30ms);
  EXPECT_EQ(times.Patience(kCrt, deadline), 120ms) << "four times the longest";
  EXPECT_EQ(times.Patience(kCrt, 80ms), 80ms) << "never beyond the deadline";
  EXPECT_EQ(times.Patience(kPlainPrivate, deadline), 100ms) << "another kind has its own";
  for (int i = 0; i < 4; ++i) times.Answered(kPublic, 60ms);
  EXPECT_EQ(times.Patience(kPublic, deadline), 240ms);
  EXPECT_EQ(times.Patience(kCrt, deadline), 120ms);
  for (std::size_t i = 0; i < AnswerTimes::kSamples - 1; ++i) times.Answered(kCrt, 1ms);
  EXPECT_EQ(times.Patience(kCrt, deadline), 120ms) << "the 30 ms answer is among the last 32";
  times.Answered(kCrt, 1ms);
  EXPECT_EQ(times.Patience(kCrt, deadline), 50ms) << "the 30 ms answer left the window";
}

TEST(AnswerTimes, ANewKindTakesThePlaceOfTheOneUsedLeastRecently) {
  AnswerTimes times;
  const auto deadline = AnswerTimes::Duration(kDeadline);
  auto kind = [](std::uint32_t bits) { return CallKind{0x22201B, 4, bits, 0}; };
  for (std::uint32_t k = 0; k < AnswerTimes::kKinds; ++k) {
    for (int i = 0; i < 4; ++i) times.Answered(kind(16 * (k + 1)), 20ms);
  }
  times.Answered(kind(16), 20ms);  // the first kind is used again
  for (int i = 0; i < 4; ++i) times.Answered(kind(9999), 20ms);
  EXPECT_EQ(times.Patience(kind(9999), deadline), 80ms);
  EXPECT_EQ(times.Patience(kind(16), deadline), 80ms) << "used lately, kept";
  EXPECT_EQ(times.Patience(kind(32), deadline), 100ms) << "used least recently, replaced";
}

}  // namespace
}  // namespace hx::offload::testing
