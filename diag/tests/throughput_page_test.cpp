// The hardware throughput page against a private hxboardd: the packet test's counts
// on a healthy and a faulty board, the countdown, the shared timer, the page's own
// device session, and the key lengths offered.
#include "diag_test_support.hpp"
#include "throughput_test_support.hpp"

namespace hx::diag::testing {
namespace {

using hx::testing::TestDaemon;
using ::testing::ElementsAre;
using C = ThroughputControl;

// No offload library, a private registry and key folder: CryptoAPI computes in software.
class ThroughputPage : public ::testing::Test {
 protected:
  // The default argument lets the tests that use this fixture directly start with two boards,
  // while a derived fixture passes its own configuration. The daemon is started in the
  // constructor, before any test body builds a sheet.
  explicit ThroughputPage(const char* config = kTwoMainBoards) : daemon_(config) {}
  TestDaemon daemon_;
  PrivateSetting setting_;
};

// The fault is injected into board 1. With no second, healthy board to take packets, the error
// count can be compared exactly.
class ThroughputOneBoard : public ThroughputPage {
 protected:
  ThroughputOneBoard() : ThroughputPage(kOneHx610) {}
};

TEST_F(ThroughputPage, PacketTestCountsEveryCallAndNoErrorOnAHealthyBoard) {
  SheetHarness h;
  h.ShowThroughput();
  const std::size_t start = h.diag().logLines().size();
  // The time reads days, hours, minutes, seconds, so this is five minutes, or 300 ticks.
  // TickUntilCounted plays at most 200, so the countdown cannot end the test before the click
  // does.
  h.Fill(ThroughputTest::Packet, "1456", 4, {0, 0, 5, 0});
  h.Click(ThroughputTest::Packet);
  ASSERT_TRUE(h.throughput().running(ThroughputTest::Packet));
  EXPECT_EQ(h.throughput().workerCount(ThroughputTest::Packet), 4u);
  EXPECT_EQ(h.Shown(C::PacketButton), "Stop Test");
  EXPECT_EQ(h.throughputView.TimerPeriod(CThroughputPage::kTimerId), 1000);
  for (C field : {C::PacketThreads, C::PacketDays, C::PacketHours, C::PacketMinutes, C::PacketSeconds}) {
    EXPECT_FALSE(h.throughputView.Enabled(field)) << static_cast<int>(field);
  }
  // Starting one test locks that test's own fields; those of the key test stay open, since it can
  // be started alongside.
  EXPECT_TRUE(h.throughputView.Enabled(C::KeyThreads));

  h.TickUntilCounted(ThroughputTest::Packet);
  EXPECT_EQ(h.Shown(C::PacketOperations), std::to_string(h.values(ThroughputTest::Packet).operations));
  EXPECT_EQ(h.Shown(C::PacketErrors), "0");

  h.Click(ThroughputTest::Packet);
  EXPECT_FALSE(h.throughput().running(ThroughputTest::Packet));
  EXPECT_EQ(h.Shown(C::PacketButton), "Start Test");
  EXPECT_EQ(h.throughputView.TimerPeriod(CThroughputPage::kTimerId), 0);
  for (C field : {C::PacketThreads, C::PacketDays, C::PacketSeconds}) EXPECT_TRUE(h.throughputView.Enabled(field));
  EXPECT_TRUE(h.LogFrom(start).empty()) << "a clean stop logs nothing";

  // Every cycle is one 21 and one 22, each a 1456-byte packet the board counted.
  const std::uint32_t operations = h.values(ThroughputTest::Packet).operations;
  EXPECT_EQ(h.values(ThroughputTest::Packet).errors, 0u);
  EXPECT_EQ(operations % 2, 0u);
  EXPECT_EQ(h.Shown(C::PacketOperations), std::to_string(operations)) << "the totals stay on the page";
  const auto stats = daemon_.Stats();
  // Half the operations encrypt and half decrypt. With 10 operations, 5 packets of 1456 / 8 = 182
  // blocks give 910 blocks encrypted, and 5 x 11648 bits give 58240 bits decrypted. The daemon is
  // new for this test, so no earlier counts need subtracting.
  EXPECT_EQ(stats[kStatBlocksEncrypted], operations / 2 * (1456 / 8));
  EXPECT_EQ(stats[kStatBitsDecrypted], operations / 2 * 1456 * 8);
}

TEST_F(ThroughputOneBoard, EveryCycleIsAnErrorOnAFaultyBoardUnlessItsDigestIsNotChecked) {
  struct Case {
    const char* fault;
    const char* size;
    bool everyCycleBad;
  };
  const std::vector<Case> cases = {
      {"fail-result", "1456", true},  // every call accepted, every result failing
      {"fail-result", "512", true},
      {"corrupt", "1456", true},  // a wrong digest
      {"corrupt", "512", false},  // only 1456-byte packets have their digest checked
  };
  for (const Case& c : cases) {
    const std::string label = std::string(c.fault) + " " + c.size;
    daemon_.Command({"inject", "1", c.fault});
    // The daemon and its counters live on through all the cases, so each case measures from its
    // own starting point.
    const auto before = daemon_.Stats();
    {
      // The inner scope ends the sheet before the fault is cleared, so no part of one case runs
      // under the conditions of the next.
      SheetHarness h;
      h.ShowThroughput();
      h.Fill(ThroughputTest::Packet, c.size, 2, {0, 0, 5, 0});
      h.Click(ThroughputTest::Packet);
      h.TickUntilCounted(ThroughputTest::Packet);
      h.Click(ThroughputTest::Packet);
      const ThroughputTestValues& v = h.values(ThroughputTest::Packet);
      EXPECT_GT(v.operations, 0u) << label;
      EXPECT_EQ(v.operations % 2, 0u) << label << ": the calls are accepted, two a cycle";
      // A bad cycle counts as one error although it makes two accepted calls: 8 operations give 4
      // errors, not 8.
      EXPECT_EQ(v.errors, c.everyCycleBad ? v.operations / 2 : 0u) << label;
      if (!c.everyCycleBad) {
        // With no errors to go by, the board's counter shows that the corrupted packets really
        // went through it: 512 x 8 = 4096 bits encrypted for each cycle.
        EXPECT_EQ(daemon_.Stats()[kStatBitsEncrypted] - before[kStatBitsEncrypted], v.operations / 2 * 512 * 8)
            << label;
      }
    }
    daemon_.Command({"inject", "1", "clear"});
  }
}

TEST_F(ThroughputPage, EveryCycleIsAnErrorWhenTheDeviceDoesNotOpen) {
  SheetHarness h;
  h.ShowThroughput();
  // Stopped after the sheet has found its boards, so the test still starts and the failure comes
  // when the workers open the device.
  daemon_.Stop();
  h.Fill(ThroughputTest::Packet, "256", 1, {0, 0, 5, 0});
  h.Click(ThroughputTest::Packet);
  ASSERT_TRUE(h.throughput().running(ThroughputTest::Packet));
  // TickUntilCounted waits for operations, which stay at 0 here, so this loop waits for errors
  // instead. It gives up after 200 x 20 ms = 4 s, and its 200 ticks stay below the 300 of the
  // countdown.
  for (int i = 0; i < 200 && h.values(ThroughputTest::Packet).errors == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    h.Tick();
  }
  h.Click(ThroughputTest::Packet);
  EXPECT_EQ(h.values(ThroughputTest::Packet).operations, 0u) << "no call was accepted";
  EXPECT_GT(h.values(ThroughputTest::Packet).errors, 0u);
}

TEST_F(ThroughputPage, ADayCountsDownToTheLastSecondAndStops) {
  SheetHarness h;
  h.ShowThroughput();
  h.Fill(ThroughputTest::Packet, "64", 1, {1, 0, 0, 0});
  h.Click(ThroughputTest::Packet);
  ASSERT_TRUE(h.throughput().running(ThroughputTest::Packet));
  // One day is 24 x 60 x 60 = 86400 seconds, and one tick takes off one of them, however little
  // real time has passed.
  EXPECT_EQ(h.throughput().remainingSeconds(ThroughputTest::Packet), 86400u);
  h.Tick();
  // The first tick has to borrow through all the fields: 1 day 0:00:00 becomes 0 days 23:59:59.
  EXPECT_THAT((std::vector<std::string>{h.Shown(C::PacketDays), h.Shown(C::PacketHours), h.Shown(C::PacketMinutes),
                                        h.Shown(C::PacketSeconds)}),
              ElementsAre("0", "23", "59", "59"));
  // Together with the first tick this makes 86399, one short of the end, so the test must still be
  // running with one second left.
  h.Tick(86398);
  EXPECT_TRUE(h.throughput().running(ThroughputTest::Packet));
  EXPECT_EQ(h.values(ThroughputTest::Packet).time, (TestTime{0, 0, 0, 1}));
  // The last tick brings the time to zero and stops the test without a click, and the button and
  // the timer must end up as after a manual stop.
  h.Tick();
  EXPECT_FALSE(h.throughput().running(ThroughputTest::Packet)) << "stopped after 86400 ticks";
  EXPECT_EQ(h.values(ThroughputTest::Packet).time, (TestTime{}));
  EXPECT_EQ(h.Shown(C::PacketButton), "Start Test");
  EXPECT_EQ(h.throughputView.TimerPeriod(CThroughputPage::kTimerId), 0);
}

TEST_F(ThroughputPage, BothTestsShareTheTimer) {
  SheetHarness h;
  h.ShowThroughput();
  h.Fill(ThroughputTest::Packet, "128", 2, {0, 0, 5, 0});
  h.Fill(ThroughputTest::Key, "512", 2, {0, 0, 5, 0});
  h.Click(ThroughputTest::Packet);
  h.Click(ThroughputTest::Key);
  ASSERT_TRUE(h.throughput().running(ThroughputTest::Key));
  EXPECT_EQ(h.throughputView.TimerPeriod(CThroughputPage::kTimerId), 1000);
  h.TickUntilCounted(ThroughputTest::Key);
  // Both tests began with 300 seconds and no tick fell between the two clicks, so the remaining
  // times must be equal however many ticks the wait took.
  EXPECT_EQ(h.throughput().remainingSeconds(ThroughputTest::Packet),
            h.throughput().remainingSeconds(ThroughputTest::Key))
      << "one tick counts both down";
  // Stopping one test must not stop the timer while the other still depends on it; the period
  // drops to 0 with the second click.
  h.Click(ThroughputTest::Packet);
  EXPECT_EQ(h.throughputView.TimerPeriod(CThroughputPage::kTimerId), 1000) << "still running for the key test";
  h.Click(ThroughputTest::Key);
  EXPECT_EQ(h.throughputView.TimerPeriod(CThroughputPage::kTimerId), 0);
  EXPECT_GT(h.values(ThroughputTest::Key).operations, 0u);
  EXPECT_EQ(h.values(ThroughputTest::Key).errors, 0u);
  // The wait above was for the key test, so the packet test may have counted nothing yet; just its
  // errors are checked.
  EXPECT_EQ(h.values(ThroughputTest::Packet).errors, 0u);
}

TEST_F(ThroughputPage, AValueRefusedAtATickStopsEveryTest) {
  SheetHarness h;
  h.ShowThroughput();
  h.Fill(ThroughputTest::Packet, "1024", 1, {0, 0, 5, 0});
  h.Fill(ThroughputTest::Key, "1024", 1, {0, 0, 5, 0});
  h.Click(ThroughputTest::Packet);
  h.Click(ThroughputTest::Key);
  h.throughputView.TypeText(C::KeyDays, "45");  // the key test's fields are disabled, but say it got in
  // The tick reads the fields of the page back, and 45 is above the limit of 30 days. The packet
  // test stops too, although its own values are valid.
  h.Tick();
  EXPECT_FALSE(h.throughput().running(ThroughputTest::Packet));
  EXPECT_FALSE(h.throughput().running(ThroughputTest::Key));
  EXPECT_EQ(h.throughputView.TimerPeriod(CThroughputPage::kTimerId), 0);
  // Exactly one message is expected, so the refused value must not be reported once for each
  // running test.
  EXPECT_THAT(h.throughputView.exchangeFailures(), ElementsAre("Please enter an integer between 0 and 30."));
}

TEST_F(ThroughputPage, PacketTestLeavesTheContinuousTestsHandleAlone) {
  SheetHarness h;
  h.ShowThroughput();
  // Started first, so that the page already holds an open handle when the packet workers open
  // their own session.
  h.diag().OnContinuousTest();
  ASSERT_TRUE(h.diag().testRunning());
  const std::uint32_t handle = h.diag().deviceTable().currentHandle.value();
  h.Fill(ThroughputTest::Packet, "1456", 2, {0, 0, 5, 0});
  h.Click(ThroughputTest::Packet);
  h.TickUntilCounted(ThroughputTest::Packet);
  h.Click(ThroughputTest::Packet);
  EXPECT_EQ(h.values(ThroughputTest::Packet).errors, 0u);
  EXPECT_TRUE(h.diag().deviceTable().currentHandle.valid());
  EXPECT_EQ(h.diag().deviceTable().currentHandle.value(), handle);
  h.diag().OnTimer(kPollTimerId);
  // The second call ends the run the first one started. A pass shows that the packet traffic did
  // not disturb it.
  h.diag().OnContinuousTest();
  EXPECT_EQ(h.diag().continuousTestPassed(), true);
}

TEST(ThroughputKeyLengths, TwoThousandFortyEightBitsNeedTheMainFamily) {
  struct Case {
    const char* config;
    std::vector<std::string> lengths;
  };
  const std::vector<Case> cases = {{kTwoMainBoards, {"512", "1024", "2048"}}, {kSecondFamilyHx600, {"512", "1024"}}};
  for (const Case& c : cases) {
    // Each case needs a daemon of its own, started before the sheet looks for boards, which is why
    // this test does without the fixture.
    TestDaemon daemon(c.config);
    PrivateSetting setting;
    SheetHarness h;
    h.ShowThroughput();
    // The whole list is compared, order included, so an extra length fails the test as surely as a
    // lacking one.
    EXPECT_EQ(h.throughputView.ComboItems(C::KeyLength), c.lengths) << c.config;
  }
}

}  // namespace
}  // namespace hx::diag::testing
