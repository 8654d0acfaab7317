// The throughput, CryptoAPI and test tools commands end to end: build/bin/hxdiag
// against a private hxboardd, registry and key folder.
#include <fstream>
#include <regex>
#include <sstream>

#include "diag_test_support.hpp"
#include "hx/platform/registry_hive.hpp"
#include "throughput_test_support.hpp"

namespace hx::diag::testing {
namespace {

using hx::platform::testing::ScopedEnv;
using hx::platform::testing::TempDir;
using hx::testing::RunResult;
using hx::testing::TestDaemon;
using ::testing::AllOf;
using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;

// Splits at newlines and drops them, so a test can match a whole line instead of finding its text
// somewhere in the output. A last line without a newline is kept.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

struct Totals {
  unsigned long operations = 0;
  unsigned long errors = 0;
};

// The progress lines ("D:HH:MM:SS left  operations N  errors E") and the final totals.
std::pair<std::vector<Totals>, std::optional<Totals>> ReadTotals(const std::string& output) {
  // These patterns must follow the program's wording and spacing exactly. A line that does not fit
  // is passed over, so a changed format shows up as missing totals, not as a parse error.
  static const std::regex progress(R"(\d+:\d\d:\d\d:\d\d left  operations (\d+)  errors (\d+))");
  static const std::regex final(R"(final  operations (\d+)  errors (\d+))");
  std::vector<Totals> ticks;
  std::optional<Totals> last;
  for (const std::string& line : Lines(output)) {
    std::smatch m;
    // regex_match needs the entire line to fit, so a progress line cannot pass for the final one
    // or the other way round. Without a final line the second result stays empty, which is why
    // callers assert it before using it.
    if (std::regex_match(line, m, progress)) ticks.push_back({std::stoul(m[1]), std::stoul(m[2])});
    if (std::regex_match(line, m, final)) last = Totals{std::stoul(m[1]), std::stoul(m[2])};
  }
  return {ticks, last};
}

class HxdiagToolsCli : public ::testing::Test {
 protected:
  // Takes the arguments by value, so putting the program's path in front changes only this copy.
  // Tests steer the program through environment variables, which have to be set before this call.
  RunResult Hxdiag(std::vector<std::string> args) {
    args.insert(args.begin(), hx::testing::ProgramPath("hxdiag").string());
    return hx::testing::Run(args);
  }
  // Declared before stateEnv_, whose initializer takes its path.
  TempDir state_;
  ScopedEnv stateEnv_{"XDG_STATE_HOME", state_.path().string()};
  PrivateSetting setting_;
};

// A run of 3 seconds reports with 2 and with 1 second left and then prints the final totals, hence
// two progress lines.
TEST_F(HxdiagToolsCli, PacketThroughputPrintsTheTotalsEverySecond) {
  TestDaemon daemon;
  const auto run = Hxdiag({"throughput", "packet", "--size", "1456", "--threads", "3", "--time", "0:0:0:3"});
  EXPECT_EQ(run.status, 0) << run.output;
  const auto [ticks, last] = ReadTotals(run.output);
  EXPECT_THAT(Lines(run.output), Contains(MatchesRegex("0:00:00:02 left  operations [0-9]+  errors 0")));
  ASSERT_EQ(ticks.size(), 2u) << run.output;
  ASSERT_TRUE(last) << run.output;
  // The totals are cumulative, so they may stay level from one line to the next but must not fall.
  EXPECT_LE(ticks[0].operations, ticks[1].operations);
  EXPECT_LE(ticks[1].operations, last->operations);
  EXPECT_GT(last->operations, 0u);
  EXPECT_EQ(last->errors, 0u);
}

TEST_F(HxdiagToolsCli, ThroughputOnAFailingBoardExitsWithOne) {
  TestDaemon daemon(kOneHx610);
  daemon.Command({"inject", "1", "fail-result"});
  const auto run = Hxdiag({"throughput", "packet", "--size", "64", "--time", "0:0:0:1"});
  EXPECT_EQ(run.status, 1) << run.output;
  const auto [ticks, last] = ReadTotals(run.output);
  ASSERT_TRUE(last) << run.output;
  EXPECT_GT(last->errors, 0u);
  // With this fault one error goes with every two operations counted, so 10 operations would show
  // 5 errors.
  EXPECT_EQ(last->errors * 2, last->operations);
}

// A length the board does not offer, and a system without the key test, are found out when the
// command runs, so both exit with 1. A length the option does not know at all, such as 4096, is a
// usage error with status 2.
TEST_F(HxdiagToolsCli, KeyThroughputAndTheLengthsOffered) {
  {
    // The inner block ends this daemon before the one with the other board family starts.
    TestDaemon daemon;
    const auto run = Hxdiag({"throughput", "key", "--bits", "512", "--threads", "2", "--time", "0:0:0:2"});
    EXPECT_EQ(run.status, 0) << run.output;
    const auto [ticks, last] = ReadTotals(run.output);
    ASSERT_TRUE(last) << run.output;
    EXPECT_GT(last->operations, 0u);
  }
  TestDaemon secondFamily(kSecondFamilyHx600);
  const auto run = Hxdiag({"throughput", "key", "--bits", "2048", "--time", "0:0:0:1"});
  EXPECT_EQ(run.status, 1);
  EXPECT_THAT(run.output, HasSubstr("--bits 2048 is not offered"));
  // Even 512 bits, which worked above, is refused now, so the refusal comes from the system
  // version and not from the length.
  ScopedEnv nt4("HX_OS_VERSION", "nt4");
  const auto onNt4 = Hxdiag({"throughput", "key", "--bits", "512", "--time", "0:0:0:1"});
  EXPECT_EQ(onNt4.status, 1);
  EXPECT_THAT(onNt4.output, HasSubstr("not available on Windows NT 4.0"));
}

TEST_F(HxdiagToolsCli, KeyThroughputCountsWrongBoardAnswersAsErrors) {
  // CryptoAPI does not use a wrong answer and computes in software: the results are
  // right, the board is not, and the test says so.
  TestDaemon daemon;
  ScopedEnv library("HX_LIB_DIR", HX_TEST_OFFLOAD_DIR);
  // This runs as a process of its own, and the registration it leaves in the private registry is
  // what lets the later key test find the offload library.
  ASSERT_EQ(Hxdiag({"offload", "on"}).status, 0);
  daemon.Command({"inject", "1", "corrupt"});
  // Both boards get the fault, so it does not matter which of them a thread's request reaches.
  daemon.Command({"inject", "2", "corrupt"});
  const auto run = Hxdiag({"throughput", "key", "--bits", "1024", "--threads", "2", "--time", "0:0:0:2"});
  EXPECT_EQ(run.status, 1) << run.output;
  const auto [ticks, last] = ReadTotals(run.output);
  ASSERT_TRUE(last) << run.output;
  EXPECT_GT(last->errors, 0u);
  // The margin of 2 equals the number of threads: with 50 operations, at least 48 must be errors.
  EXPECT_GE(last->errors + 2, last->operations) << "every finished cycle got a wrong answer";
}

// Status 2 means that the arguments were refused. The range messages are the ones the page shows,
// preceded by the option and, for a time, the part at fault. With an empty device folder, the
// refusals cannot depend on a board.
TEST_F(HxdiagToolsCli, ThroughputUsageErrors) {
  TempDir noDevices;
  ScopedEnv devices("HX_DEVICE_DIR", noDevices.path().string());
  struct Case {
    std::vector<std::string> args;
    std::string says;
  };
  const std::vector<Case> cases = {
      {{"throughput"}, "subcommand"},
      {{"throughput", "packet", "--size", "100", "--time", "0:0:0:1"}, "--size"},
      {{"throughput", "packet", "--size", "64"}, "--time"},
      {{"throughput", "packet", "--size", "64", "--time", "1:2:3"}, "D:H:M:S"},
      {{"throughput", "packet", "--size", "64", "--time", "0:0::1"}, "D:H:M:S"},
      {{"throughput", "packet", "--size", "64", "--threads", "21", "--time", "0:0:0:1"},
       "--threads: Please enter an integer between 1 and 20."},
      {{"throughput", "packet", "--size", "64", "--time", "31:0:0:0"},
       "--time: days: Please enter an integer between 0 and 30."},
      {{"throughput", "packet", "--size", "64", "--time", "0:24:0:0"},
       "--time: hours: Please enter an integer between 0 and 23."},
      {{"throughput", "key", "--bits", "512", "--time", "0:0:60:0"},
       "--time: minutes: Please enter an integer between 0 and 59."},
      {{"throughput", "packet", "--size", "64", "--time", "0:0:0:60"},
       "--time: seconds: Please enter an integer between 0 and 59."},
      {{"throughput", "key", "--bits", "1024", "--threads", "101", "--time", "0:0:0:1"},
       "--threads: Please enter an integer between 0 and 100."},
      {{"throughput", "key", "--bits", "4096", "--time", "0:0:0:1"}, "--bits"},
      {{"capi-throughput", "-n", "-1"}, "-n"},
      {{"capi-throughput", "--offload", "maybe"}, "--offload"},
      {{"offload"}, "state"},
      {{"offload", "sideways"}, "state"},
  };
  for (const Case& c : cases) {
    const auto run = Hxdiag(c.args);
    EXPECT_EQ(run.status, 2) << ::testing::PrintToString(c.args) << run.output;
    EXPECT_THAT(run.output, HasSubstr(c.says)) << ::testing::PrintToString(c.args);
  }
  // 0:0:0:0 is well formed and each part is within its range, so it gets past the argument checks
  // and is refused only by the test, with status 1.
  const auto zero = Hxdiag({"throughput", "packet", "--size", "64", "--time", "0:0:0:0"});
  EXPECT_EQ(zero.status, 1);
  EXPECT_THAT(zero.output, HasSubstr("a test time of 0 runs nothing"));
}

// The registry value outlives the process, while the two switches last only as long as the process
// that calls them, hence "in this process" in the output. Switching off keeps the value and still
// passes 1 for public keys, as unchecking the box on the page does.
TEST_F(HxdiagToolsCli, OffloadOnRegistersAndOffLeavesTheRegistration) {
  TempDir noDevices;
  ScopedEnv devices("HX_DEVICE_DIR", noDevices.path().string());
  ScopedEnv library("HX_LIB_DIR", HX_TEST_OFFLOAD_DIR);
  const auto on = Hxdiag({"offload", "on"});
  EXPECT_EQ(on.status, 0) << on.output;
  EXPECT_EQ(ExpoOffloadValue(), "libhxmodex.so");
  EXPECT_THAT(on.output, AllOf(HasSubstr("\"ExpoOffload\" = \"libhxmodex.so\"\n"),
                               HasSubstr("EnableHWAccel(1), EnableHWAccelPublicKey(1) in this process")));
  const auto off = Hxdiag({"offload", "off"});
  EXPECT_EQ(off.status, 0) << off.output;
  EXPECT_EQ(ExpoOffloadValue(), "libhxmodex.so") << "left in place";
  EXPECT_THAT(off.output, AllOf(HasSubstr("\"ExpoOffload\" = \"libhxmodex.so\" (left as it was)"),
                                HasSubstr("EnableHWAccel(0), EnableHWAccelPublicKey(1) in this process")));

  // From here the hive cannot be opened, and the command must fail without claiming a change.
  std::ofstream(platform::RegHiveFile(platform::Hive::LocalMachine)) << "damaged\n";
  const auto damaged = Hxdiag({"offload", "on"});
  EXPECT_EQ(damaged.status, 1);
  EXPECT_THAT(damaged.output, HasSubstr("cannot be opened for writing; nothing was changed"));
}

TEST_F(HxdiagToolsCli, CapiThroughputRunsOnTheBoardWhenTheOffloadIsOn) {
  TestDaemon daemon(kOneHx610);
  ScopedEnv library("HX_LIB_DIR", HX_TEST_OFFLOAD_DIR);
  ASSERT_EQ(Hxdiag({"offload", "on"}).status, 0);
  // Each run makes a new key, whose CRT operands the first decryption derives on the
  // board: one exponentiation by q - 2, fewer than 1024 board operations for a
  // 1024-bit key. With more encryptions than that, only a run whose decryptions too
  // went to the board reaches two operations per encryption.
  const struct {
    const char* offload;
    const char* encryptions;
  } cases[] = {{"on", "1100"}, {"off", "30"}};
  for (const auto& c : cases) {
    // The daemon serves both runs and its count goes on from one to the next, so each run is
    // judged by the difference.
    const unsigned long before = capi::testing::KeyOps(daemon);
    const auto run = Hxdiag({"capi-throughput", "-n", c.encryptions, "-t", "3", "--offload", c.offload});
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_THAT(Lines(run.output),
                Contains(MatchesRegex(std::string(c.encryptions) +
                                      " encryptions in [0-9]+\\.[0-9]{6} secs \\([0-9]+ encrypt/sec\\)")));
    const unsigned long moved = capi::testing::KeyOps(daemon) - before;
    if (std::string(c.offload) == "on") {
      // If only the encryptions went to the board, it would see 1100 operations plus fewer than
      // 1024 for the key, at most 2123, which is below the 2200 asked for.
      EXPECT_GE(moved, 2 * 1100u) << "each encryption and each decryption on the board";
    } else {
      // The registration is still in place for this run, so the option alone has to keep all work
      // off the board.
      EXPECT_EQ(moved, 0u);
    }
  }
  const auto none = Hxdiag({"capi-throughput", "-n", "0", "-t", "4"});
  EXPECT_EQ(none.status, 0);
  EXPECT_THAT(Lines(none.output), Contains("0 encryptions in 0.000000 secs (0 encrypt/sec)"));
}

TEST_F(HxdiagToolsCli, SimulateFailureFailsTheSelectedBoard) {
  TestDaemon daemon;
  const auto run = Hxdiag({"simulate-failure", "--device", "2"});
  EXPECT_EQ(run.status, 0) << run.output;
  EXPECT_THAT(Lines(run.output), Contains("Simulate Device Failure"));
  // The device number must pick the board of the same number in the daemon: board 2 changes its
  // status and board 1 keeps it.
  EXPECT_EQ(daemon.Stats("main:2")[kStatBoardStatus], 1u);
  EXPECT_EQ(daemon.Stats("main:1")[kStatBoardStatus], 0u);
  // Makes board 1 turn the request down, which must reach the user as a logged failure and exit
  // status 1.
  daemon.Command({"inject", "1", "refuse"});
  const auto refused = Hxdiag({"simulate-failure", "--device", "1"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_THAT(Lines(refused.output), Contains(MatchesRegex("DIOC failed: hDevice [0-9a-f]+ err 1f")));
}

}  // namespace
}  // namespace hx::diag::testing
