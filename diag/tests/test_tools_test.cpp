// The test tools page's Simulate Failure against a private hxboardd: the selected
// board, all boards, the continuous test's handle, and the failure line.
#include "diag_test_support.hpp"
#include "throughput_test_support.hpp"

namespace hx::diag::testing {
namespace {

using hx::testing::TestDaemon;
using ::testing::ElementsAre;
using ::testing::MatchesRegex;

// The daemon has to be up before a test builds its SheetHarness, because the harness starts the
// board test page, and with it the discovery, in its constructor. As fixture members, the daemon
// and the setting also outlive the harness.
class SimulateFailure : public ::testing::Test {
 protected:
  // Asks the daemon for fresh counters on each call. The tests read 1 as a failed board and 0 as
  // an untouched one.
  unsigned long Status(const char* board) { return daemon_.Stats(board)[kStatBoardStatus]; }
  TestDaemon daemon_{kTwoMainBoards};
  PrivateSetting setting_;
};

TEST_F(SimulateFailure, FailsTheSelectedBoardOnly) {
  SheetHarness h;
  ASSERT_TRUE(h.diag().ClickTreeItem(h.diag().FindTreeItem(2)));
  // Taken after the click, so LogFrom(start) holds just what the request itself logs.
  const std::size_t start = h.diag().logLines().size();
  EXPECT_TRUE(h.tools().OnSimulateFailure());
  EXPECT_THAT(h.LogFrom(start), ElementsAre("Simulate Device Failure"));
  EXPECT_EQ(Status("main:2"), 1u);
  EXPECT_EQ(Status("main:1"), 0u);
  EXPECT_FALSE(h.diag().deviceTable().currentHandle.valid()) << "opened and closed around the request";
}

TEST_F(SimulateFailure, AllDevicesFailsEveryBoard) {
  SheetHarness h;
  // Nothing is clicked in this test: index 0, where the sheet starts, stands for all boards.
  ASSERT_EQ(h.diag().deviceTable().currentIndex, 0);
  EXPECT_TRUE(h.tools().OnSimulateFailure());
  EXPECT_EQ(Status("main:1"), 1u);
  EXPECT_EQ(Status("main:2"), 1u);
}

TEST_F(SimulateFailure, UsesTheContinuousTestsHandleWhileItRuns) {
  SheetHarness h;
  ASSERT_TRUE(h.diag().ClickTreeItem(h.diag().FindTreeItem(1)));
  h.diag().OnContinuousTest();
  ASSERT_TRUE(h.diag().testRunning());
  // Kept as a plain number, so that closing and reopening the device would show up as a different
  // value and not just as a valid handle.
  const std::uint32_t handle = h.diag().deviceTable().currentHandle.value();
  EXPECT_TRUE(h.tools().OnSimulateFailure());
  EXPECT_TRUE(h.diag().deviceTable().currentHandle.valid()) << "not closed under the workers";
  EXPECT_EQ(h.diag().deviceTable().currentHandle.value(), handle) << "not reopened";
  EXPECT_EQ(Status("main:1"), 1u);
  // The failed board makes the continuous test fail by itself.
  for (int i = 0; i < 50 && h.diag().testRunning(); ++i) {
    // No front end runs here, so the test plays the poll timer itself, for at most 50 x 100 ms = 5
    // s. It leaves the loop as soon as the page ends the run.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    h.diag().OnTimer(kPollTimerId);
  }
  EXPECT_EQ(h.diag().continuousTestPassed(), false);
}

TEST_F(SimulateFailure, ARefusedRequestLogsTheHandleAndTheError) {
  SheetHarness h;
  ASSERT_TRUE(h.diag().ClickTreeItem(h.diag().FindTreeItem(1)));
  daemon_.Command({"inject", "1", "refuse", "1"});
  const std::size_t start = h.diag().logLines().size();
  EXPECT_FALSE(h.tools().OnSimulateFailure());
  // The handle differs from run to run and is matched loosely, while the error is fixed. Both are
  // printed in hexadecimal.
  EXPECT_THAT(h.LogFrom(start), ElementsAre(MatchesRegex("DIOC failed: hDevice [0-9a-f]+ err 1f")));
  EXPECT_EQ(Status("main:1"), 0u);
  // A device that does not open: the invalid handle's value.
  daemon_.Stop();
  // The sheet already knows the board and still has it selected, so the request gets as far as
  // opening the device and fails there.
  EXPECT_FALSE(h.tools().OnSimulateFailure());
  EXPECT_EQ(h.diag().logLines().back(), "DIOC failed: hDevice ffffffff err 6");
}

}  // namespace
}  // namespace hx::diag::testing
