// Self Test and Reset of the board test page against a private hxboardd.
#include "diag_test_support.hpp"
#include "hx/devaccess/control_codes.hpp"
#include "test_daemon.hpp"

namespace hx::diag::testing {
namespace {

using hx::testing::TestDaemon;
using ::testing::ElementsAre;
using ::testing::StartsWith;

// The registers hxboardd reports for an injected failure are not fixed here; the
// four lines are.
void ExpectRegisterLines(const std::vector<std::string>& lines) {
  // Keeps the indexes below in range. A failed ASSERT leaves only this helper, and the calling
  // test carries on.
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_THAT(lines[0], ::testing::MatchesRegex("mcr = [0-9a-f]+"));
  EXPECT_THAT(lines[1], ::testing::MatchesRegex("control = [0-9a-f]+"));
  EXPECT_THAT(lines[2], ::testing::MatchesRegex("status = [0-9a-f]+"));
  EXPECT_THAT(lines[3], ::testing::MatchesRegex("err addr = [0-9a-f]+"));
}

// The daemon is declared before the page harness, so it is up before the page is made and goes
// away after it.
class DiagBoardTests : public ::testing::Test {
 protected:
  void SetUp() override {
    h_.page.OnInitDialog();
    // Marks the end of the startup lines, so that a test looks only at the lines it caused itself.
    start_ = h_.log().size();
  }
  TestDaemon daemon_{kTwoMainBoards};
  PageHarness h_;
  std::size_t start_ = 0;
};

TEST_F(DiagBoardTests, SelfTestPasses) {
  EXPECT_TRUE(h_.page.OnSelfTest());
  auto lines = h_.LogFrom(start_);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_THAT(lines[0], TimeStamped("Self test successful"));
  EXPECT_FALSE(h_.page.deviceTable().currentHandle.valid()) << "opened and closed around the request";
}

TEST_F(DiagBoardTests, SelfTestFailsWithTheFourRegisterLines) {
  daemon_.Command({"inject", "2", "fail-result", "1"});
  ASSERT_TRUE(h_.page.ClickTreeItem(h_.page.FindTreeItem(2)));
  // Taken after the click, because selecting a device logs a line of its own.
  const std::size_t from = h_.log().size();
  EXPECT_FALSE(h_.page.OnSelfTest());
  auto lines = h_.LogFrom(from);
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_THAT(lines[0], TimeStamped("Self test failed"));
  // The first line is the verdict; the four after it are the registers.
  ExpectRegisterLines({lines.begin() + 1, lines.end()});
  // The fault was counted: the next self test passes.
  EXPECT_TRUE(h_.page.OnSelfTest());
}

TEST_F(DiagBoardTests, SelfTestOnAFailedBoardAndResetMakesItHealthy) {
  // A simulated device failure: self tests fail until a reset.
  ASSERT_TRUE(h_.page.ClickTreeItem(h_.page.FindTreeItem(1)));
  {
    // A second handle, opened apart from the page's; the block ends its life before the page sends
    // its own requests.
    auto device = devaccess::OpenBoardDevice(h_.page.deviceTable().instances[1].devicePath);
    ASSERT_TRUE(devaccess::DeviceIoControl(device, devaccess::IOCTL_HX_SIMULATE_FAILURE, nullptr, 0, nullptr, 0));
  }
  std::size_t from = h_.log().size();
  EXPECT_FALSE(h_.page.OnSelfTest());
  auto lines = h_.LogFrom(from);
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_THAT(lines[0], TimeStamped("Self test failed"));

  from = h_.log().size();
  EXPECT_TRUE(h_.page.OnReset());
  // The exact match also shows that Reset adds no time stamp, unlike Self Test.
  EXPECT_THAT(h_.LogFrom(from), ElementsAre("Reset successful"));
  EXPECT_TRUE(h_.page.OnSelfTest());
  EXPECT_FALSE(h_.page.deviceTable().currentHandle.valid());
}

TEST_F(DiagBoardTests, ResetFails) {
  daemon_.Command({"inject", "1", "fail-result", "1"});
  EXPECT_FALSE(h_.page.OnReset());  // all devices: board 1 fails
  // No tree item was clicked, so there is no selection line and the failure starts right at
  // start_.
  auto lines = h_.LogFrom(start_);
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[0], "Reset failed") << "no time stamp";
  ExpectRegisterLines({lines.begin() + 1, lines.end()});
}

TEST_F(DiagBoardTests, RefusedRequestsLogDeviceIoControlFailed) {
  // Two refusals, one for the self test and one for the reset.
  daemon_.Command({"inject", "1", "refuse", "2"});
  ASSERT_TRUE(h_.page.ClickTreeItem(h_.page.FindTreeItem(1)));
  const std::size_t from = h_.log().size();
  EXPECT_FALSE(h_.page.OnSelfTest());
  EXPECT_FALSE(h_.page.OnReset());
  EXPECT_THAT(h_.LogFrom(from), ElementsAre("DeviceIoControl failed", "DeviceIoControl failed"));
}

TEST_F(DiagBoardTests, DeviceThatCannotBeOpened) {
  ASSERT_TRUE(h_.page.ClickTreeItem(h_.page.FindTreeItem(2)));
  // Stopped only after the page has found its devices and one is selected, so that the failure
  // comes from the request itself. It is reported with the same line as a refused request.
  daemon_.Stop();
  const std::size_t from = h_.log().size();
  EXPECT_FALSE(h_.page.OnSelfTest());
  EXPECT_FALSE(h_.page.OnReset());
  EXPECT_THAT(h_.LogFrom(from), ElementsAre("DeviceIoControl failed", "DeviceIoControl failed"));
}

TEST_F(DiagBoardTests, SelfTestOfAllDevicesCountsOnEveryBoard) {
  const auto before1 = daemon_.Stats("1");
  EXPECT_TRUE(h_.page.OnSelfTest());
  daemon_.Command({"inject", "2", "fail-result", "1"});
  EXPECT_FALSE(h_.page.OnSelfTest());
  // Board 2 is compared with a plain 1 because the daemon is new and the self test before the
  // injection passed; board 1 must still show its earlier count.
  EXPECT_EQ(daemon_.Stats("2")[8], 1u) << "selfTestErrs of board 2";
  EXPECT_EQ(daemon_.Stats("1")[8], before1[8]);
  EXPECT_THAT(h_.LogFrom(start_)[0], StartsWith("Self test successful ... "));
}

}  // namespace
}  // namespace hx::diag::testing
