// The board test page's start-up against a private hxboardd: discovery,
// the device tree, the driver version line, the PCI dumps and connection lines, and
// the tree selection with its lock while the continuous test runs.
#include <optional>

#include "diag_test_support.hpp"
#include "hx/devaccess/driver_file.hpp"
#include "scoped_env.hpp"
#include "test_daemon.hpp"

namespace hx::diag::testing {
namespace {

using hx::testing::TestDaemon;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

// The 18 log lines expected for one board, ending with the blank separator line. For type 0x0600
// and device 11 the memory BAR is 0xfe000000 + (11 << 16) = 0xfe0b0000 and the device ID is 0x5800
// | 0x600 = 0x5e00. The fixed values must match the emulated driver's, or every test that compares
// a dump fails.
std::vector<std::string> PciDump(const std::string& location, std::uint32_t type, int device) {
  // DefaultPciConfig of the emulated driver for the chip type and device or slot number.
  char memoryBar[32];
  // The mask keeps the number in one byte, so the address stays between 0xfe000000 and 0xfeff0000.
  // The text needs at most 25 characters and its end mark, which fits the 32-byte buffer.
  std::snprintf(memoryBar, sizeof memoryBar, "  memory BAR:  0x%x",
                0xfe000000u + (static_cast<unsigned>(device & 0xff) << 16));
  char deviceId[32];
  std::snprintf(deviceId, sizeof deviceId, "  device ID:  0x%x", 0x5800u | (type & 0x0fffu));
  return {"Helixor device in " + location + " PCI config regs:",
          "  vendor ID:  0x14e4",
          deviceId,
          "  command:  0x146",
          "  status:  0x290",
          "  revID:  2",
          "  class code:  0xb4000",
          "  header type:  0x0",
          "  master latency timer: 64",
          "  cache line size:  16",
          memoryBar,
          "  MAX_LAT:  0",
          "  MIN_GNT:  64",
          "  interrupt pin:  0x1",
          "  interrupt line:  0xb",
          "  retry timeout:  128",
          "  TRDY timeout:  128",
          " "};
}

// Joins the parts in order, so an expected log can be written as single lines and whole PCI dumps
// next to each other.
std::vector<std::string> Concat(std::initializer_list<std::vector<std::string>> parts) {
  std::vector<std::string> all;
  for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// The three test buttons are enabled or disabled together, while Save Log has to stay usable in
// both states.
void ExpectTestButtons(const HeadlessDiagView& view, bool enabled) {
  EXPECT_EQ(view.ButtonEnabled(DiagControl::SelfTest), enabled);
  EXPECT_EQ(view.ButtonEnabled(DiagControl::ContinuousTest), enabled);
  EXPECT_EQ(view.ButtonEnabled(DiagControl::Reset), enabled);
  EXPECT_TRUE(view.ButtonEnabled(DiagControl::SaveLog));
}

// The full normal start-up. Instance numbers start at 1, and 0 stands for all boards, which is
// also the index start-up leaves current. The tree items carry these numbers as data.
TEST(DiagPageStartup, TwoMainFamilyBoards) {
  TestDaemon daemon(kTwoMainBoards);
  PageHarness h;
  h.page.OnInitDialog();

  const auto& table = h.page.deviceTable();
  EXPECT_EQ(table.openedCount, 2);
  EXPECT_TRUE(table.mainFamilyFound);
  EXPECT_EQ(table.currentIndex, 0);
  EXPECT_FALSE(table.currentHandle.valid()) << "no handle stays open after start-up";
  EXPECT_TRUE(h.page.testButtonsAvailable());
  EXPECT_EQ(h.page.startupFailures(), 0);
  ExpectTestButtons(h.view, true);

  // The tree: the root at the top level, one item per board under it.
  ASSERT_EQ(h.page.treeItems().size(), 3u);
  // The root gets handle 0 in the view, which is why the boards below are checked for parent 0.
  EXPECT_EQ(h.page.rootItem(), 0);
  const auto& items = h.view.treeItems();
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(items[0].text, "Helixor Devices");
  EXPECT_EQ(items[0].parent, kNoTreeItem);
  EXPECT_EQ(items[1].text, "HX600 bus 2 dev 11");
  EXPECT_EQ(items[1].parent, 0);
  EXPECT_EQ(items[2].text, "HX610 slot 4");
  EXPECT_EQ(items[2].parent, 0);
  EXPECT_EQ(h.page.treeItems()[1].data, 1);
  EXPECT_EQ(h.page.treeItems()[2].data, 2);
  EXPECT_EQ(h.view.selectedItem(), kNoTreeItem) << "the page selects nothing itself";

  // The version and a blank line come first, then one board after the other, each with its dump
  // before its connection line. A changed order fails the test even when the same lines are
  // logged.
  EXPECT_THAT(h.log(), ElementsAreArray(Concat({{"Helixor driver version: 2.1.0  ", " "},
                                                PciDump("bus 2 dev 11", 0x0600, 11),
                                                {"Connected to HX600 in bus 2 dev 11"},
                                                PciDump("slot 4", 0x0610, 4),
                                                {"Connected to HX610 in slot 4"}})));
  // This array counts boards from 0, unlike the instance numbers in the tree: entry 1 is the HX610
  // of instance 2, with 0x5800 | 0x610 = 0x5e10.
  EXPECT_EQ(h.page.pciConfig()[0].vendorId, 0x14e4u);
  EXPECT_EQ(h.page.pciConfig()[1].deviceId, 0x5e10u);
}

// The buttons depend on an opened board and not on the tree: one instance opens, so testing is
// possible although there is nothing to select.
TEST(DiagPageStartup, SecondFamilyBoardHasNoTreeItemAndTheHx350Line) {
  TestDaemon daemon(kSecondFamilyHx600);
  PageHarness h;
  h.page.OnInitDialog();
  EXPECT_THAT(h.page.treeItems(), IsEmpty()) << "second-family instances get no tree item";
  EXPECT_FALSE(h.page.deviceTable().mainFamilyFound);
  EXPECT_EQ(h.page.deviceTable().openedCount, 1);
  EXPECT_TRUE(h.page.testButtonsAvailable());
  ExpectTestButtons(h.view, true);
  // An HX600 under the second family only is reported with the HX350 line.
  EXPECT_THAT(h.log(), ElementsAreArray(Concat({{"Helixor driver version: 2.1.0  ", " "},
                                                PciDump("slot 7", 0x0600, 7),
                                                {"Connected to HX350 in slot 7"}})));
}

TEST(DiagPageStartup, MixedFamiliesAndOtherChipTypes) {
  TestDaemon daemon(
      "driver_version = \"3.4.5\"\n"
      "[[board]]\ntype = 0x0320\nbus = 1\ndevice = 1\n"
      "[[board]]\ntype = 0x0290\nbus = 1\ndevice = 2\n"
      "[[board]]\ntype = 0x0350\nbus = 1\ndevice = 3\n"
      "[[board]]\ntype = 0x0777\nunknown_type = true\nbus = 1\ndevice = 4\n");
  PageHarness h;
  h.page.OnInitDialog();
  ASSERT_EQ(h.view.treeItems().size(), 5u);
  EXPECT_EQ(h.view.treeItems()[1].text, "HX600 bus 1 dev 1") << "anything but HX610 shows as HX600";
  EXPECT_EQ(h.view.treeItems()[4].text, "HX600 bus 1 dev 4");
  EXPECT_THAT(h.log(), ElementsAreArray(Concat({{"Helixor driver version: 3.4.5  ", " "},
                                                PciDump("bus 1 dev 1", 0x0320, 1),
                                                {"Connected to HX320 in bus 1 dev 1"},
                                                PciDump("bus 1 dev 2", 0x0290, 2),
                                                {"Connected to HX350 in bus 1 dev 2"},
                                                PciDump("bus 1 dev 3", 0x0350, 3),
                                                {"Connected to HX350 in bus 1 dev 3"},
                                                {"Unable to open Helixor device"}})));
  EXPECT_EQ(h.page.startupFailures(), 1);
}

TEST(DiagPageStartup, TheDriverVersionIsReadFromTheDriverFileOfTheWindowsVersion) {
  TestDaemon daemon(kTwoMainBoards);
  // The daemon installs both files with one version: each gets its own here.
  ASSERT_TRUE(devaccess::WriteDriverFile(devaccess::DriverFilePath(false), "5.0.2195"));
  ASSERT_TRUE(devaccess::WriteDriverFile(devaccess::DriverFilePath(true), "4.0.1381"));
  const struct {
    const char* os;
    const char* line;
  } cases[] = {{"nt4", "Helixor driver version: 4.0.1381  "},
               {"2000", "Helixor driver version: 5.0.2195  "},
               {"xp", "Helixor driver version: 5.0.2195  "}};
  for (const auto& c : cases) {
    // Set before the page starts, because start-up chooses the driver file, and put back at the
    // end of each pass so that the cases do not affect one another.
    hx::platform::testing::ScopedEnv os("HX_OS_VERSION", c.os);
    PageHarness h;
    h.page.OnInitDialog();
    // Fatal on purpose: front() on an empty log would be undefined.
    ASSERT_FALSE(h.log().empty()) << c.os;
    EXPECT_EQ(h.log().front(), c.line) << c.os;
  }
}

// The driver answers but no board follows, so the root item appears alone and the count is 0.
// Without a driver the count is -1 and there is no root either.
TEST(DiagPageStartup, OnlyInstanceZero) {
  TestDaemon daemon(kOnlyInstanceZero);
  PageHarness h;
  h.page.OnInitDialog();
  ASSERT_EQ(h.view.treeItems().size(), 1u);
  EXPECT_EQ(h.view.treeItems()[0].text, "Helixor Devices");
  EXPECT_EQ(h.page.deviceTable().openedCount, 0);
  EXPECT_FALSE(h.page.testButtonsAvailable());
  ExpectTestButtons(h.view, false);
  EXPECT_THAT(h.log(), ElementsAre("Helixor driver version: 2.1.0  ", " ", "Unable to open Helixor device"));
}

TEST(DiagPageStartup, NoDaemonAtAll) {
  hx::testing::TempDir empty;
  // Both folders are redirected, since the devices and the driver file are looked up separately.
  // The system folder is never created, so reading the version fails too, and start-up counts two
  // failures.
  hx::platform::testing::ScopedEnv devices("HX_DEVICE_DIR", empty.path().string());
  hx::platform::testing::ScopedEnv system("HX_SYSTEM_DIR", (empty.path() / "system").string());
  PageHarness h;
  h.page.OnInitDialog();
  EXPECT_THAT(h.view.treeItems(), IsEmpty());
  EXPECT_EQ(h.page.deviceTable().openedCount, -1);
  ExpectTestButtons(h.view, false);
  EXPECT_THAT(h.log(), ElementsAre("Couldn't find Helixor driver", "Unable to open Helixor device"));
  EXPECT_EQ(h.page.startupFailures(), 2);

  // Disabled buttons do nothing; Save Log and the tree stay usable.
  EXPECT_FALSE(h.page.OnSelfTest());
  EXPECT_FALSE(h.page.OnReset());
  h.page.OnContinuousTest();
  EXPECT_FALSE(h.page.testRunning());
  // Still the two start-up lines: the handlers returned before logging anything, so they guard
  // themselves and do not rely on the disabled buttons.
  EXPECT_EQ(h.log().size(), 2u);
}

// Type 0 has a connection line of its own, without a location and with no dump before it, while
// the tree shows the board under the general name HX600.
TEST(DiagPageStartup, BoardOfTypeZeroIsAnHx310WithoutPciDump) {
  TestDaemon daemon(kTypeZeroBoard);
  PageHarness h;
  h.page.OnInitDialog();
  ASSERT_EQ(h.view.treeItems().size(), 2u);
  EXPECT_EQ(h.view.treeItems()[1].text, "HX600 bus 1 dev 3");
  EXPECT_THAT(h.log(), ElementsAre("Helixor driver version: 2.1.0  ", " ", "Connected to HX310"));
  // A direct addition: no scrolling or width bookkeeping for it.
  EXPECT_EQ(h.page.widestLine(), FixedWidthMeasurer().TextWidth("Helixor driver version: 2.1.0  "));
}

TEST(DiagPageStartup, FailedDeviceInfoShowsAsHx600) {
  TestDaemon daemon(kOneHx610);
  // Discovery's location request and the tree's device information request fail;
  // the board information request of step 7 then succeeds.
  daemon.Command({"inject", "1", "refuse", "2"});
  PageHarness h;
  h.page.OnInitDialog();
  ASSERT_EQ(h.view.treeItems().size(), 2u);
  EXPECT_EQ(h.view.treeItems()[1].text, "HX600 ") << "an HX610 whose request failed reads as HX600";
  // The failed location request leaves the text empty, which is why the connection line below ends
  // right after "in ".
  EXPECT_EQ(h.page.deviceTable().instances[1].locationText, "");
  EXPECT_EQ(h.log().back(), "Connected to HX610 in ");
}

TEST(DiagPageStartup, BoardThatDoesNotAnswer) {
  TestDaemon daemon(kOneHx610);
  // One refusal more than in the test before, which takes away the last source of the board's
  // type. Neither a dump nor a connection line can follow.
  daemon.Command({"inject", "1", "refuse", "3"});  // location, tree and board information fail
  PageHarness h;
  h.page.OnInitDialog();
  EXPECT_THAT(h.log(), ElementsAre("Helixor driver version: 2.1.0  ", " ", "Unable to open Helixor device"));
  EXPECT_EQ(h.page.startupFailures(), 1);
  EXPECT_TRUE(h.page.testButtonsAvailable()) << "the instance opened, so there is a board to test";
}

// Each failure branch of start-up with two boards: its exact line, and start-up going
// on with the next board. Faults meet one request kind alone, so the requests before
// the failing one succeed.
TEST(DiagPageStartup, FailureBranchesLogTheirExactLinesAndStartUpGoesOn) {
  using Commands = std::vector<std::vector<std::string>>;
  // A case holds the faults to set, whether the driver file is hidden, and the complete log and
  // failure count expected from them.
  struct Case {
    const char* name;
    Commands inject;
    bool driverFileMissing;
    std::vector<std::string> log;
    int failures;
  };
  // Both lines go together: when the driver file cannot be read, one message takes their place and
  // no blank line follows.
  const std::vector<std::string> version = {"Helixor driver version: 2.1.0  ", " "};
  const std::vector<std::string> secondBoard = Concat({PciDump("slot 4", 0x0610, 4), {"Connected to HX610 in slot 4"}});
  // A board that fails at its PCI configuration or device information gets one error line in place
  // of its dump and its connection line. The second board's lines follow unchanged unless it has a
  // fault of its own.
  const Case cases[] = {
      {"the first board's PCI configuration cannot be read",
       {{"inject", "1", "refuse", "1", "IOCTL_HX_GET_PCI_CONFIG"}},
       false,
       Concat({version, {"Unable to read PCI config info"}, secondBoard}),
       1},
      {"neither board's PCI configuration can be read",
       {{"inject", "1", "refuse", "0", "0x222027"}, {"inject", "2", "refuse", "0", "0x222027"}},
       false,
       Concat({version, {"Unable to read PCI config info", "Unable to read PCI config info"}}),
       2},
      {"the first board's device information request fails",
       {{"inject", "1", "refuse", "0", "IOCTL_HX_GET_DEVICE_INFO"}},
       false,
       Concat({version, {"Unable to open Helixor device"}, secondBoard}),
       1},
      {"the driver file cannot be read",
       {},
       true,
       Concat({{"Couldn't find Helixor driver"},
               PciDump("bus 2 dev 11", 0x0600, 11),
               {"Connected to HX600 in bus 2 dev 11"},
               secondBoard}),
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestDaemon daemon(kTwoMainBoards);
    for (const auto& command : c.inject) daemon.Command(command);
    hx::testing::TempDir noDriver;
    std::optional<hx::platform::testing::ScopedEnv> system;
    // Applied after the daemon has started, so it hides the driver file the daemon installed. The
    // optional limits it to this case, and being declared after the folder, it is undone before
    // the folder is removed.
    if (c.driverFileMissing) system.emplace("HX_SYSTEM_DIR", noDriver.path().string());
    PageHarness h;
    h.page.OnInitDialog();
    EXPECT_THAT(h.log(), ElementsAreArray(c.log));
    // Each error line in the expected log counts as one failure.
    EXPECT_EQ(h.page.startupFailures(), c.failures);
    ASSERT_EQ(h.view.treeItems().size(), 3u);
    EXPECT_EQ(h.view.treeItems()[1].text, "HX600 bus 2 dev 11");
    EXPECT_EQ(h.view.treeItems()[2].text, "HX610 slot 4");
    // Both boards were opened in all the cases, so a failure in a later step does not disable
    // testing.
    ExpectTestButtons(h.view, true);
  }
}

// FindTreeItem maps an instance number to its tree item, with 0 for the root. The clicks go 2, 0,
// 1, so the current index changes each time and the log order can be told apart.
TEST(DiagPageSelection, SelectingItemsSetsTheCurrentInstanceAndLogs) {
  TestDaemon daemon(kTwoMainBoards);
  PageHarness h;
  h.page.OnInitDialog();
  const std::size_t before = h.log().size();
  ASSERT_TRUE(h.page.ClickTreeItem(h.page.FindTreeItem(2)));
  EXPECT_EQ(h.page.deviceTable().currentIndex, 2);
  EXPECT_EQ(h.view.selectedItem(), h.page.FindTreeItem(2));
  ASSERT_TRUE(h.page.ClickTreeItem(h.page.FindTreeItem(0)));
  EXPECT_EQ(h.page.deviceTable().currentIndex, 0);
  ASSERT_TRUE(h.page.ClickTreeItem(h.page.FindTreeItem(1)));
  EXPECT_THAT(h.LogFrom(before),
              ElementsAre("Select Helixor device in slot 4 for testing", "Select all Helixor devices for testing",
                          "Select Helixor device in bus 2 dev 11 for testing"));
  EXPECT_FALSE(h.page.deviceTable().currentHandle.valid()) << "selecting opens nothing";
  // No item and an unknown item are both refused by the return value, so a caller need not check
  // the handle first.
  EXPECT_FALSE(h.page.ClickTreeItem(kNoTreeItem));
  EXPECT_FALSE(h.page.ClickTreeItem(99));
}

// OnContinuousTest works as a switch: the first call starts the test and the second stops it. The
// lock has to hold between the two and be gone afterwards.
TEST(DiagPageSelection, LockedWhileTheContinuousTestRuns) {
  TestDaemon daemon(kTwoMainBoards);
  PageHarness h;
  h.page.OnInitDialog();
  ASSERT_TRUE(h.page.ClickTreeItem(h.page.FindTreeItem(1)));
  h.page.OnContinuousTest();
  ASSERT_TRUE(h.page.testRunning());
  EXPECT_FALSE(h.page.OnTreeSelChanging());
  EXPECT_FALSE(h.page.ClickTreeItem(h.page.FindTreeItem(2)));
  // The refused click must change neither the current instance nor the item marked in the view;
  // otherwise the page would show one board while testing another.
  EXPECT_EQ(h.page.deviceTable().currentIndex, 1);
  EXPECT_EQ(h.view.selectedItem(), h.page.FindTreeItem(1));
  h.page.OnContinuousTest();
  EXPECT_TRUE(h.page.OnTreeSelChanging());
  EXPECT_TRUE(h.page.ClickTreeItem(h.page.FindTreeItem(2)));
  EXPECT_EQ(h.page.deviceTable().currentIndex, 2);
}

}  // namespace
}  // namespace hx::diag::testing
