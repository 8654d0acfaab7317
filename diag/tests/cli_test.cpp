// The command line end to end: build/bin/hxdiag against a private hxboardd.
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

#include "diag_test_support.hpp"
#include "scoped_env.hpp"
#include "temp_dir.hpp"
#include "test_daemon.hpp"

namespace hx::diag::testing {
namespace {

using hx::platform::testing::ScopedEnv;
using hx::platform::testing::TempDir;
using hx::testing::RunResult;
using hx::testing::TestDaemon;
using ::testing::AllOf;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using Clock = std::chrono::steady_clock;

// Runs the built hxdiag program as a user would and checks its exit status, its output and the log
// it saves. The fixture's environment gives the runs a private state folder and registry, and
// tests that need boards start a TestDaemon before calling Hxdiag, which returns the finished
// run's result. Lines splits the output so that the tests can check lines by position. In these
// tests status 0 means success, 1 a failed operation and 2 a command line that could not be
// carried out.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  // getline gives no extra empty line for a newline at the end, so output that ends in one is
  // counted by its real lines.
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

// Every run gets its own state folder, registry and no offload library.
class HxdiagCli : public ::testing::Test {
 protected:
  RunResult Hxdiag(std::vector<std::string> args) {
    args.insert(args.begin(), hx::testing::ProgramPath("hxdiag").string());
    return hx::testing::Run(args);
  }
  // The folders come before the variables that hold their paths: members are built in this order
  // and destroyed in reverse, so the environment is restored before the folders go.
  TempDir state_;
  TempDir noLibraries_;
  ScopedEnv stateEnv_{"XDG_STATE_HOME", state_.path().string()};
  ScopedEnv libEnv_{"HX_LIB_DIR", noLibraries_.path().string()};
  // Kept out of the runs because a value in the caller's environment can make the program refuse
  // to work, as vista does in UsageErrors.
  ScopedEnv osEnv_{"HX_OS_VERSION", std::nullopt};
  hx::testing::TestRegistry registry_;
};

TEST_F(HxdiagCli, HelpListsTheCommands) {
  auto run = Hxdiag({"--help"});
  EXPECT_EQ(run.status, 0);
  EXPECT_THAT(run.output, AllOf(HasSubstr("Helixor SSL Accelerator Diagnostics - version"), HasSubstr("info"),
                                HasSubstr("selftest"), HasSubstr("reset"), HasSubstr("continuous"),
                                HasSubstr("save-log"), HasSubstr("--device"), HasSubstr("--verbose")));
  // After a command, --help describes that command, here with its own --seconds option.
  auto sub = Hxdiag({"continuous", "--help"});
  EXPECT_EQ(sub.status, 0);
  EXPECT_THAT(sub.output, HasSubstr("--seconds"));
}

TEST_F(HxdiagCli, NoCommandPrintsTheHelpAndExitsWithTwo) {
  // Without a display the desktop program does not start and the help is printed.
  hx::platform::testing::ScopedEnv qpa{"QT_QPA_PLATFORM", std::nullopt};
  hx::platform::testing::ScopedEnv x11{"DISPLAY", std::nullopt};
  hx::platform::testing::ScopedEnv wayland{"WAYLAND_DISPLAY", std::nullopt};
  auto run = Hxdiag({});
  // The same help as for --help, but here it stands for a missing command, so the status is 2 and
  // not 0.
  EXPECT_EQ(run.status, 2);
  EXPECT_THAT(run.output, HasSubstr("selftest"));
}

// A display that is named but does not answer (an X server gone, a Wayland socket
// that is not there, a platform Qt does not have): the documented message and the
// help with exit status 2, not Qt's abort.
TEST_F(HxdiagCli, AStaleDisplayPrintsTheHelpAndExitsWithTwo) {
  int number = 50000 + static_cast<int>(::getpid() % 10000);
  while (std::filesystem::exists("/tmp/.X11-unix/X" + std::to_string(number))) ++number;
  const std::string display = ":" + std::to_string(number);
  const struct {
    std::optional<std::string> x11, wayland, platform;
  } cases[] = {
      {display, std::nullopt, std::nullopt},
      {std::nullopt, "hxdiag-no-such-wayland-socket", std::nullopt},
      {display, std::nullopt, "xcb"},
      {std::nullopt, std::nullopt, "nosuchplatform"},
  };
  for (const auto& c : cases) {
    ScopedEnv x11{"DISPLAY", c.x11};
    ScopedEnv wayland{"WAYLAND_DISPLAY", c.wayland};
    ScopedEnv qpa{"QT_QPA_PLATFORM", c.platform};
    const auto start = Clock::now();
    auto run = Hxdiag({});
    const std::string which = c.x11.value_or("") + " " + c.wayland.value_or("") + " " + c.platform.value_or("");
    EXPECT_EQ(run.status, 2) << which << ":\n" << run.output;
    EXPECT_THAT(run.output, AllOf(HasSubstr("hxdiag: the desktop program cannot open its display"),
                                  HasSubstr("The commands below run without a display."), HasSubstr("selftest"),
                                  Not(HasSubstr("Reinstalling the application"))))
        << which;
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(10)) << which;
  }
}

TEST_F(HxdiagCli, UsageErrors) {
  // An unknown command, a device number that is too high, one that is not a number, a negative
  // time, an unknown option and two commands at once. Only the first entry spells out its type,
  // which the others take from it.
  for (const std::vector<std::string>& args : {std::vector<std::string>{"frobnicate"},
                                               {"selftest", "--device", "16"},
                                               {"selftest", "--device", "x"},
                                               {"continuous", "--seconds", "-1"},
                                               {"info", "--bogus"},
                                               {"info", "selftest"}}) {
    auto run = Hxdiag(args);
    EXPECT_EQ(run.status, 2) << args[0] << ": " << run.output;
    EXPECT_THAT(run.output, HasSubstr("hxdiag: ")) << run.output;
    EXPECT_THAT(run.output, HasSubstr("--help")) << run.output;
  }
  // Replaces the fixture's setting until the end of this test; a bad value is treated as a usage
  // error even when the command itself is right.
  ScopedEnv os("HX_OS_VERSION", "vista");
  auto run = Hxdiag({"info"});
  EXPECT_EQ(run.status, 2);
  EXPECT_THAT(run.output, HasSubstr("vista"));
}

TEST_F(HxdiagCli, InfoPrintsTheStartupAndTheTree) {
  TestDaemon daemon;
  auto run = Hxdiag({"info"});
  EXPECT_EQ(run.status, 0) << run.output;
  const auto lines = Lines(run.output);
  // Guards the fixed indexes below. Two opening lines and 19 for each of the two boards make 40:
  // the first board ends at index 20, the second at 39, and the tree starts at 40.
  ASSERT_GE(lines.size(), 40u) << run.output;
  EXPECT_EQ(lines[0], "Helixor driver version: 2.1.0  ");
  EXPECT_EQ(lines[1], " ");
  EXPECT_EQ(lines[2], "Helixor device in bus 2 dev 11 PCI config regs:");
  EXPECT_EQ(lines[3], "  vendor ID:  0x14e4");
  EXPECT_EQ(lines[20], "Connected to HX600 in bus 2 dev 11");
  EXPECT_EQ(lines[39], "Connected to HX610 in slot 4");
  EXPECT_THAT(std::vector<std::string>(lines.begin() + 40, lines.end()),
              ElementsAre("Device tree:", "  Helixor Devices  (--device 0)", "    HX600 bus 2 dev 11  (--device 1)",
                          "    HX610 slot 4  (--device 2)"));
}

TEST_F(HxdiagCli, InfoWithoutADaemonFails) {
  TempDir empty;
  // With both folders empty, neither the driver nor a device can be found, whatever the machine
  // has installed.
  ScopedEnv devices("HX_DEVICE_DIR", empty.path().string());
  ScopedEnv system("HX_SYSTEM_DIR", empty.path().string());
  auto run = Hxdiag({"info"});
  EXPECT_EQ(run.status, 1);
  EXPECT_THAT(Lines(run.output),
              ElementsAre("Couldn't find Helixor driver", "Unable to open Helixor device", "Device tree: empty"));
  auto selftest = Hxdiag({"selftest"});
  // The command line is valid but the page cannot run the test, hence 1 and not 2.
  EXPECT_EQ(selftest.status, 1);
  EXPECT_THAT(selftest.output, HasSubstr("Self Test is not available"));
}

TEST_F(HxdiagCli, SelfTestPrintsOnlyItsOwnLines) {
  TestDaemon daemon;
  auto run = Hxdiag({"selftest"});
  EXPECT_EQ(run.status, 0) << run.output;
  const auto lines = Lines(run.output);
  // One line only: the startup lines stay out unless --verbose is given.
  ASSERT_EQ(lines.size(), 1u) << run.output;
  EXPECT_THAT(lines[0], TimeStamped("Self test successful"));
}

TEST_F(HxdiagCli, SelfTestOnASelectedFailingBoard) {
  TestDaemon daemon;
  daemon.Command({"inject", "2", "fail-result", "1"});
  auto run = Hxdiag({"selftest", "--device", "2"});
  EXPECT_EQ(run.status, 1);
  const auto lines = Lines(run.output);
  // The selection line, the verdict and the four registers.
  ASSERT_EQ(lines.size(), 6u) << run.output;
  EXPECT_EQ(lines[0], "Select Helixor device in slot 4 for testing");
  EXPECT_THAT(lines[1], TimeStamped("Self test failed"));
  EXPECT_THAT(lines[2], ::testing::StartsWith("mcr = "));
  EXPECT_THAT(lines[5], ::testing::StartsWith("err addr = "));
  // The device option may stand before the command too.
  auto again = Hxdiag({"--device", "0", "selftest"});
  // Passes although board 2 is included, because the first run used up the single injected
  // failure. Naming device 0 also logs a selection line, which a run without the option does not.
  EXPECT_EQ(again.status, 0);
  EXPECT_EQ(Lines(again.output)[0], "Select all Helixor devices for testing");
}

TEST_F(HxdiagCli, DeviceWithoutATreeItem) {
  TestDaemon daemon;
  auto run = Hxdiag({"selftest", "--device", "5"});
  // The daemon's two boards give tree items 0 to 2, so 5 is a number without an item and counts as
  // a usage error.
  EXPECT_EQ(run.status, 2);
  EXPECT_THAT(run.output, HasSubstr("--device 5"));
}

TEST_F(HxdiagCli, VerboseAddsTheStartupLinesAndTheBinding) {
  TestDaemon daemon;
  auto run = Hxdiag({"reset", "--verbose"});
  EXPECT_EQ(run.status, 0) << run.output;
  EXPECT_THAT(run.output, HasSubstr("Helixor driver version: 2.1.0  \n"));
  EXPECT_THAT(run.output, HasSubstr("Connected to HX610 in slot 4\n"));
  // The fixture points HX_LIB_DIR at an empty folder, so there is no library to load.
  EXPECT_THAT(run.output, HasSubstr("offload library not loaded"));
  // The newlines on both sides make sure that this is a whole line.
  EXPECT_THAT(run.output, HasSubstr("\nReset successful\n"));
  auto quiet = Hxdiag({"reset"});
  EXPECT_THAT(Lines(quiet.output), ElementsAre("Reset successful"));
}

TEST_F(HxdiagCli, VerboseWithTheSuitesOffloadLibrary) {
  TestDaemon daemon;
  // Takes the place of the fixture's empty folder for this test only.
  ScopedEnv lib("HX_LIB_DIR", HX_TEST_OFFLOAD_DIR);
  auto run = Hxdiag({"info", "--verbose"});
  EXPECT_EQ(run.status, 0) << run.output;
  EXPECT_THAT(run.output, HasSubstr("libhxmodex.so loaded; EnableHWAccel called with 1, EnableHWAccelPublicKey "
                                    "called with 1"));
}

TEST_F(HxdiagCli, ContinuousPassesAfterItsSeconds) {
  TestDaemon daemon;
  const auto start = Clock::now();
  auto run = Hxdiag({"continuous", "--seconds", "2"});
  const auto elapsed = Clock::now() - start;
  EXPECT_EQ(run.status, 0) << run.output;
  const auto lines = Lines(run.output);
  ASSERT_EQ(lines.size(), 4u) << run.output;
  EXPECT_THAT(lines[0], TimeStamped("Starting continuous test"));
  EXPECT_EQ(lines[1], "Testing...");
  EXPECT_THAT(lines[2], TimeStamped("Stopped continuous test"));
  EXPECT_EQ(lines[3], "Continuous test passed");
  EXPECT_GE(elapsed, std::chrono::seconds(2));
  // The lower limit shows that the run lasted its two seconds; this one leaves room for starting
  // the program and stopping the workers.
  EXPECT_LT(elapsed, std::chrono::seconds(10));
  EXPECT_GT(daemon.Stats()[4], 0u) << "key requests ran";
}

TEST_F(HxdiagCli, ContinuousStopsByItselfOnAFailure) {
  TestDaemon daemon;
  // Both boards are made to fail, so it does not matter which of them gets the first request.
  daemon.Command({"inject", "1", "corrupt"});
  daemon.Command({"inject", "2", "corrupt"});
  const auto start = Clock::now();
  auto run = Hxdiag({"continuous", "--seconds", "60"});
  const auto elapsed = Clock::now() - start;
  EXPECT_EQ(run.status, 1) << run.output;
  EXPECT_LT(elapsed, std::chrono::seconds(5)) << "stopped at the first timer tick, not after 60 s";
  const auto lines = Lines(run.output);
  // The two starting lines, the failure, the time-stamped stop line and the result; the failure is
  // logged before the stop.
  ASSERT_EQ(lines.size(), 5u) << run.output;
  EXPECT_EQ(lines[2], "Self test failed");
  EXPECT_EQ(lines[4], "Continuous test failed");
}

// A file that cannot be opened gives an empty text and no error, so the caller has to check what
// it got.
std::string ReadFile(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST_F(HxdiagCli, SaveLogWritesTheStartupAndPrintsThePath) {
  TestDaemon daemon;
  auto run = Hxdiag({"save-log"});
  EXPECT_EQ(run.status, 0) << run.output;
  const auto file = state_.path() / "helixor" / "hxdiag.log";
  // The path is the whole output; the log itself goes only to the file.
  EXPECT_THAT(Lines(run.output), ElementsAre(file.string()));
  const auto saved = Lines(ReadFile(file));
  // The same 40 startup lines that info prints before the device tree.
  ASSERT_EQ(saved.size(), 40u);
  EXPECT_EQ(saved[0], "Helixor driver version: 2.1.0  ");
  EXPECT_EQ(saved[39], "Connected to HX610 in slot 4");

  // Into a folder that cannot be made.
  std::ofstream(state_.path() / "file") << "x";
  // A regular file now stands where the state folder should be, so no folder can be made below it,
  // whatever rights the user has.
  ScopedEnv blocked("XDG_STATE_HOME", (state_.path() / "file").string());
  auto failed = Hxdiag({"save-log"});
  EXPECT_EQ(failed.status, 1);
  EXPECT_THAT(Lines(failed.output), ElementsAre(::testing::StartsWith("Couldn't save the log to ")));
  // A failed save must not print the log in place of the file.
  EXPECT_THAT(failed.output, Not(HasSubstr("Helixor driver version")));
}

}  // namespace
}  // namespace hx::diag::testing
