// The continuous test against a private hxboardd: the workers, the poll
// timer the front end drives, the stop routine and its messages.
#include <chrono>
#include <thread>

#include "diag_test_support.hpp"
#include "test_daemon.hpp"

namespace hx::diag::testing {
namespace {

using hx::testing::TestDaemon;
using ::testing::Contains;
using ::testing::ElementsAre;
using Clock = std::chrono::steady_clock;

// Runs the page's continuous test against a private daemon and checks its workers, its log and the
// way it ends. OnContinuousTest starts a run, or stops the one in progress. A failing worker only
// raises the stop request; the next timer tick runs the stop routine, which logs the result and
// enables the buttons again. No real timer runs here, so DriveTimer supplies the ticks, and a test
// that neither drives it nor presses the button again leaves the run open.
std::size_t CountLines(const std::vector<std::string>& lines, const std::string& text) {
  return static_cast<std::size_t>(std::count(lines.begin(), lines.end(), text));
}

// What a front end's 1000 ms timer does, for at most maxTicks ticks; returns the
// ticks it took the test to stop (maxTicks + 1 when it did not).
int DriveTimer(PageHarness& h, int maxTicks) {
  for (int tick = 1; tick <= maxTicks; ++tick) {
    std::this_thread::sleep_for(std::chrono::milliseconds(kPollPeriodMs));
    // A tick is delivered only while the page has its timer set, as in a front end; after a stop
    // the period reads 0.
    if (h.view.TimerPeriod(kPollTimerId) == kPollPeriodMs) h.page.OnTimer(kPollTimerId);
    if (!h.page.testRunning()) return tick;
  }
  return maxTicks + 1;
}

// Waits (up to the limit) until a worker has asked all to stop; returns how long it took.
Clock::duration WaitForStopRequest(const CDiagPage& page, std::chrono::milliseconds limit) {
  const auto start = Clock::now();
  while (!page.stopRequested() && Clock::now() - start < limit)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // When no request came, this is at least the limit, so a caller that compares it with a smaller
  // bound fails as it should.
  return Clock::now() - start;
}

std::uint64_t Iterations(const CDiagPage& page) {
  std::uint64_t total = 0;
  // The counters are read one after another while the workers may still be adding to them, so the
  // total can lag behind.
  for (const auto& worker : page.workers()) total += worker->iterations.load();
  return total;
}

class DiagContinuousTest : public ::testing::Test {
 protected:
  // The configuration is a parameter so that a derived fixture can run the same page against other
  // boards; the daemon has to be up before SetUp opens the page.
  explicit DiagContinuousTest(const char* config = kTwoMainBoards) : daemon_(config) {}
  void SetUp() override {
    h_.page.OnInitDialog();
    start_ = h_.log().size();
  }
  TestDaemon daemon_;
  PageHarness h_;
  std::size_t start_ = 0;
};

TEST_F(DiagContinuousTest, RunsFortyWorkersAndPassesWhenStopped) {
  h_.page.OnContinuousTest();
  ASSERT_TRUE(h_.page.testRunning());
  EXPECT_EQ(h_.page.workerCount(), 40);
  EXPECT_EQ(h_.page.workers().size(), 40u);
  EXPECT_TRUE(h_.page.deviceTable().currentHandle.valid()) << "the handle stays open while the test runs";
  EXPECT_FALSE(h_.view.ButtonEnabled(DiagControl::SelfTest));
  EXPECT_FALSE(h_.view.ButtonEnabled(DiagControl::Reset));
  EXPECT_TRUE(h_.view.ButtonEnabled(DiagControl::ContinuousTest));
  EXPECT_EQ(h_.view.ButtonText(DiagControl::ContinuousTest), "Stop Test");
  EXPECT_EQ(h_.view.TimerPeriod(kPollTimerId), 1000);
  // Self Test and Reset do nothing while it runs.
  EXPECT_FALSE(h_.page.OnSelfTest());
  EXPECT_FALSE(h_.page.OnReset());

  // Two ticks without a stop give maxTicks + 1 = 3.
  EXPECT_EQ(DriveTimer(h_, 2), 3) << "a healthy board keeps the test running";
  const auto iterations = Iterations(h_.page);  // the workers go on: count them first
  EXPECT_GT(iterations, 0u);
  // The daemon is asked after the sum was taken, so requests finished in between can only raise
  // its figure; hence at least and not equal.
  EXPECT_GE(daemon_.Stats()[4], iterations) << "every iteration is a key request that the board counted";

  h_.page.OnContinuousTest();
  EXPECT_FALSE(h_.page.testRunning());
  auto lines = h_.LogFrom(start_);
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_THAT(lines[0], TimeStamped("Starting continuous test"));
  EXPECT_EQ(lines[1], "Testing...");
  EXPECT_THAT(lines[2], TimeStamped("Stopped continuous test"));
  EXPECT_EQ(lines[3], "Continuous test passed");
  EXPECT_EQ(h_.page.continuousTestPassed(), true);
  EXPECT_TRUE(h_.view.ButtonEnabled(DiagControl::SelfTest));
  EXPECT_TRUE(h_.view.ButtonEnabled(DiagControl::Reset));
  EXPECT_EQ(h_.view.ButtonText(DiagControl::ContinuousTest), "Continuous Test");
  EXPECT_EQ(h_.view.TimerPeriod(kPollTimerId), 0) << "timer stopped";
  EXPECT_FALSE(h_.page.deviceTable().currentHandle.valid());
  // The worker records stay readable after the stop, and each must have ended with code 0.
  for (const auto& worker : h_.page.workers()) EXPECT_EQ(worker->exitCode, 0u);
  EXPECT_EQ(daemon_.Stats()[6], 0u) << "no key errors";
}

TEST_F(DiagContinuousTest, PressedTwiceInARowStartsAndStops) {
  h_.page.OnContinuousTest();
  // Stops the run before any tick, and perhaps before a worker has done anything; that still
  // counts as passed.
  h_.page.OnContinuousTest();
  auto lines = h_.LogFrom(start_);
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[1], "Testing...");
  EXPECT_EQ(lines[3], "Continuous test passed");
  // And again: a second run on the same page.
  h_.page.OnContinuousTest();
  EXPECT_TRUE(h_.page.testRunning());
  h_.page.OnContinuousTest();
  EXPECT_EQ(h_.log().back(), "Continuous test passed");
}

TEST_F(DiagContinuousTest, ABoardFailureStopsItByItselfWithinASecond) {
  ASSERT_TRUE(h_.page.ClickTreeItem(h_.page.FindTreeItem(2)));
  // Taken after the click, so that the selection line is left out and the run's own lines start at
  // index 0.
  const std::size_t from = h_.log().size();
  h_.page.OnContinuousTest();
  // Gives the workers time to get going, so that the fault hits a run in progress.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  daemon_.Command({"inject", "2", "fail-result", "1"});  // one failing answer
  // No tick is delivered while waiting, so the request must come from a worker. The page still
  // counts as running until the tick below.
  EXPECT_LT(WaitForStopRequest(h_.page, std::chrono::milliseconds(3000)), std::chrono::milliseconds(1000));
  EXPECT_EQ(DriveTimer(h_, 3), 1) << "the next timer tick runs the stop routine";
  auto lines = h_.LogFrom(from);
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[2], "Self test failed");
  EXPECT_THAT(lines[3], TimeStamped("Stopped continuous test"));
  EXPECT_EQ(lines[4], "Continuous test failed");
  EXPECT_EQ(h_.page.continuousTestPassed(), false);
  EXPECT_TRUE(h_.view.ButtonEnabled(DiagControl::SelfTest));
  EXPECT_EQ(h_.view.ButtonText(DiagControl::ContinuousTest), "Continuous Test");
}

TEST_F(DiagContinuousTest, SeveralWrongKeyResultsLogSelfTestFailedOnce) {
  // Every answer of both boards is corrupted: the key results differ from the known
  // answer, which the workers report as a board failure. How many workers have a
  // request in flight when the first one fails depends on timing; run until a run
  // had several.
  daemon_.Command({"inject", "1", "corrupt"});
  daemon_.Command({"inject", "2", "corrupt"});
  int boardFailures = 0;
  // Stops at the first run with two failing workers and gives up after ten; the single log line is
  // checked in each run, whatever the count.
  for (int run = 0; run < 10 && boardFailures < 2; ++run) {
    const std::size_t from = h_.log().size();
    h_.page.OnContinuousTest();
    // The first tick normally ends the run; a second is allowed in case no worker had failed by
    // then.
    EXPECT_LE(DriveTimer(h_, 3), 2);
    // Counted afresh for each run, since two failures spread over two runs would prove nothing
    // about one run's log.
    boardFailures = 0;
    for (const auto& worker : h_.page.workers()) {
      if (worker->exitCode == kWorkerBoardFailed) ++boardFailures;
    }
    const auto lines = h_.LogFrom(from);
    EXPECT_EQ(CountLines(lines, "Self test failed"), 1u) << boardFailures << " workers failed";
    EXPECT_EQ(lines.back(), "Continuous test failed");
  }
  EXPECT_GE(boardFailures, 2) << "no run had several failing workers";
}

TEST_F(DiagContinuousTest, LostDriverReportsEachSendFailure) {
  h_.page.OnContinuousTest();
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  // Ends the daemon while requests are under way, so that sending fails, which is a different exit
  // code from a board that gives a wrong answer.
  daemon_.Kill();
  EXPECT_LE(DriveTimer(h_, 3), 2);
  int sendFailures = 0;
  for (const auto& worker : h_.page.workers()) {
    if (worker->exitCode == kWorkerSendFailed) ++sendFailures;
  }
  const auto lines = h_.LogFrom(start_);
  EXPECT_GE(sendFailures, 1);
  // Unlike a board failure, which is logged once for the whole run, a failed send is logged for
  // each worker it hit.
  EXPECT_EQ(CountLines(lines, "Device IO Control failed"), static_cast<std::size_t>(sendFailures))
      << "one line for each worker whose send failed";
  EXPECT_EQ(lines.back(), "Continuous test failed");
}

TEST_F(DiagContinuousTest, DeviceThatCannotBeOpenedFailsWithinASecond) {
  ASSERT_TRUE(h_.page.ClickTreeItem(h_.page.FindTreeItem(1)));
  // Stopped before the test starts: the run still begins, its workers fail on their requests, and
  // the first tick ends it.
  daemon_.Stop();
  h_.page.OnContinuousTest();
  EXPECT_EQ(DriveTimer(h_, 3), 1);
  const auto lines = h_.LogFrom(start_);
  EXPECT_THAT(lines, Contains("Device IO Control failed"));
  std::size_t sendFailures = 0;
  for (const auto& worker : h_.page.workers()) {
    if (worker->exitCode == kWorkerSendFailed) ++sendFailures;
  }
  EXPECT_EQ(CountLines(lines, "Device IO Control failed"), sendFailures) << "one line per failed worker";
  EXPECT_EQ(lines.back(), "Continuous test failed");
}

class DiagSecondFamilyContinuousTest : public DiagContinuousTest {
 protected:
  // Only the daemon's configuration differs; the set-up of the page is inherited.
  DiagSecondFamilyContinuousTest() : DiagContinuousTest(kSecondFamilyHx600) {}
};

TEST_F(DiagSecondFamilyContinuousTest, OneWorkerRunsSelfTests) {
  h_.page.OnContinuousTest();
  EXPECT_EQ(h_.page.workerCount(), 1);
  ASSERT_EQ(h_.page.workers().size(), 1u);
  // On this board the worker sends self tests in place of key requests, which the daemon's count
  // of 0 below confirms.
  EXPECT_FALSE(h_.page.workers()[0]->useKeyRequest);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_GT(Iterations(h_.page), 0u);
  EXPECT_EQ(daemon_.Stats("total:second")[4], 0u) << "no key requests";
  h_.page.OnContinuousTest();
  EXPECT_EQ(h_.log().back(), "Continuous test passed");

  // A failing self test stops it.
  h_.page.OnContinuousTest();
  // Sent once the second run has started, so the fault meets a working test.
  daemon_.Command({"inject", "second:1", "fail-result", "1"});
  EXPECT_LE(DriveTimer(h_, 3), 2);
  const auto lines = h_.LogFrom(start_);
  // The lines from start_ cover both runs; the first one passed and adds no failure line.
  EXPECT_EQ(CountLines(lines, "Self test failed"), 1u);
  EXPECT_EQ(lines.back(), "Continuous test failed");
}

TEST_F(DiagContinuousTest, PageDestroyedWhileRunningEndsTheWorkers) {
  // A page of its own, apart from the harness's, so that it can be destroyed inside the test while
  // its workers are still running.
  auto page = std::make_unique<CDiagPage>();
  page->OnInitDialog();
  page->OnContinuousTest();
  ASSERT_TRUE(page->testRunning());
  page.reset();  // joins the workers, no crash
  SUCCEED();
}

}  // namespace
}  // namespace hx::diag::testing
