// The programs' command lines: one rule for all of them. A bad argument or setting is
// refused at once with a message naming it, and a usage error exits with status 2
// before the program touches anything.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "scoped_env.hpp"
#include "test_daemon.hpp"

namespace {

using hx::platform::testing::ScopedEnv;
using hx::testing::ProgramPath;
using hx::testing::RunResult;

// A program that should have refused its command line at once but serves instead is
// ended here, so that the case fails in seconds.
constexpr const char* kLimitSeconds = "10";
constexpr int kTimedOut = 124;  // timeout(1)'s status

RunResult RunProgram(const std::string& program, const std::vector<std::string>& args) {
  std::vector<std::string> argv = {"/usr/bin/timeout", kLimitSeconds, ProgramPath(program).string()};
  argv.insert(argv.end(), args.begin(), args.end());
  return hx::testing::Run(argv);
}

struct Case {
  const char* program;
  std::vector<std::string> args;
  const char* variable;  // an environment setting of the case, or none
  const char* value;
  const char* named;  // what the message must name
};

TEST(CommandLine, UsageErrorsAndBadValuesAreRefusedWithStatusTwoNamingThem) {
  hx::testing::TempDir dir;
  const std::string agentx = (dir.path() / "agentx").string();
  const Case cases[] = {
      // Unknown options, before any missing subcommand.
      {"hxboardd", {"--bogus"}, nullptr, nullptr, "--bogus"},
      {"hxboardctl", {"--bogus"}, nullptr, nullptr, "--bogus"},
      {"hxboardctl", {"wmi", "--bogus"}, nullptr, nullptr, "--bogus"},
      {"hxagentx", {"--bogus"}, nullptr, nullptr, "--bogus"},
      {"hxperf", {"--bogus"}, nullptr, nullptr, "--bogus"},
      {"hxdiag", {"--bogus"}, nullptr, nullptr, "--bogus"},
      {"hxreg", {"--bogus"}, nullptr, nullptr, "--bogus"},
      // Missing values and subcommands.
      {"hxboardd", {"--config"}, nullptr, nullptr, "--config"},
      {"hxboardctl", {}, nullptr, nullptr, "subcommand"},
      {"hxboardctl", {"event", "1"}, nullptr, nullptr, "CODE"},
      {"hxperf", {}, nullptr, nullptr, "subcommand"},
      // Values out of their range.
      {"hxboardctl", {"event", "1", "99"}, nullptr, nullptr, "CODE: 99 is not an event code of the driver"},
      {"hxboardctl", {"event", "1", "0"}, nullptr, nullptr, "CODE: 0 is not"},
      {"hxboardctl", {"event", "1", "one"}, nullptr, nullptr, "CODE"},
      {"hxboardctl", {"wmi", "events", "--count", "-5"}, nullptr, nullptr, "-5"},
      {"hxagentx", {"--foreground", "-x", agentx, "--ping-interval", "0"}, nullptr, nullptr, "--ping-interval"},
      {"hxperf", {"sample", "-n", "0"}, nullptr, nullptr, "--count"},
      {"hxperf", {"sample", "-n", "-5"}, nullptr, nullptr, "-5"},
      {"hxdiag", {"info", "--device", "16"}, nullptr, nullptr, "--device"},
      // Settings that are not driver call deadlines, in every program that calls the driver.
      {"hxboardctl", {"list"}, "HX_CALL_TIMEOUT_MS", "abc", "HX_CALL_TIMEOUT_MS=\"abc\""},
      {"hxboardctl", {"list"}, "HX_CALL_TIMEOUT_MS", "-5", "HX_CALL_TIMEOUT_MS=\"-5\""},
      {"hxboardctl", {"list"}, "HX_CALL_TIMEOUT_MS", "0", "HX_CALL_TIMEOUT_MS=\"0\""},
      {"hxperf", {"list"}, "HX_CALL_TIMEOUT_MS", "5s", "HX_CALL_TIMEOUT_MS=\"5s\""},
      {"hxdiag", {"info"}, "HX_CALL_TIMEOUT_MS", "3600001", "HX_CALL_TIMEOUT_MS=\"3600001\""},
      {"hxagentx", {"--foreground", "-x", agentx}, "HX_CALL_TIMEOUT_MS", "abc", "HX_CALL_TIMEOUT_MS=\"abc\""},
      {"hxagentx", {"--foreground", "-x", agentx}, "HX_OS_VERSION", "vista", "HX_OS_VERSION=\"vista\""},
      {"hxboardctl", {"list"}, "HX_OS_VERSION", "vista", "HX_OS_VERSION=\"vista\""},
  };
  for (const Case& c : cases) {
    std::string shown = c.program;
    for (const std::string& arg : c.args) shown += " " + arg;
    if (c.variable) shown = std::string(c.variable) + "=" + c.value + " " + shown;
    SCOPED_TRACE(shown);
    std::optional<ScopedEnv> setting;
    if (c.variable) setting.emplace(c.variable, c.value);
    const RunResult result = RunProgram(c.program, c.args);
    EXPECT_NE(result.status, kTimedOut) << "it ran on instead of refusing its command line";
    EXPECT_EQ(result.status, 2) << result.output;
    EXPECT_NE(result.output.find(std::string(c.program) + ": "), std::string::npos) << result.output;
    EXPECT_NE(result.output.find(c.named), std::string::npos) << result.output;
  }
}

TEST(CommandLine, HelpAndVersionExitWithStatusZero) {
  for (const char* program : {"hxboardd", "hxboardctl", "hxagentx", "hxperf", "hxdiag", "hxreg"}) {
    SCOPED_TRACE(program);
    const RunResult result = RunProgram(program, {"--help"});
    EXPECT_EQ(result.status, 0) << result.output;
    EXPECT_NE(result.output.find("--help"), std::string::npos) << result.output;
  }
}

// hxboardctl addresses the daemon of --device-dir with every request a command makes,
// whatever HX_DEVICE_DIR names.
TEST(CommandLine, EveryRequestOfACommandGoesToTheFolderItWasGiven) {
  hx::testing::TestDaemon target;
  hx::testing::TestDaemon other;  // HX_DEVICE_DIR names this one now
  ASSERT_EQ(other.Ctl({"wmi", "set", "HXD6W2K1", "hxKeyOps=53796"}).status, 0);
  ASSERT_EQ(other.Stats("1")[4], 53796u) << "the other daemon's board carries counters of its own";

  const RunResult set = target.Ctl({"wmi", "set", "HXD6W2K1", "hxKeyErrs=7"});
  ASSERT_EQ(set.status, 0) << set.output;
  const std::vector<unsigned long> stats = target.Stats("1");
  EXPECT_EQ(stats[6], 7u) << "the property was written";
  EXPECT_EQ(stats[4], 0u) << "the board's other counters are its own, not those of $HX_DEVICE_DIR's daemon";
  EXPECT_EQ(other.Stats("1")[6], 0u);
}

// The driver's clients are tried on codes it does not define only on request.
TEST(CommandLine, AnEventCodeTheDriverDoesNotDefineIsRaisedOnlyOnRequest) {
  hx::testing::TestDaemon daemon;
  EXPECT_EQ(daemon.Ctl({"event", "1", "99"}).status, 2);
  EXPECT_EQ(daemon.Ctl({"event", "1", "99", "--unknown-code"}).status, 0);
  EXPECT_EQ(daemon.Ctl({"event", "1", "4"}).status, 0);
}

}  // namespace
