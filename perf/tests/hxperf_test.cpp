// hxperf on the command line: install writes the registration, list shows what the
// extension publishes, sample prints rates that move while the boards work, and
// the usage errors.
#include <gtest/gtest.h>

#include <chrono>
#include <sstream>
#include <thread>

#include "hx/perf/registration.hpp"
#include "hx/platform/registry.hpp"
#include "key_load.hpp"
#include "perf_client.hpp"
#include "piped_process.hpp"
#include "scoped_env.hpp"
#include "test_daemon.hpp"

namespace hx::perf::testing {
namespace {

using hx::testing::RunResult;

// Puts the resolved program path in front of the arguments, which is why the vector is taken by
// value. Nothing is asserted here: callers check the status themselves, since several tests expect
// a failure.
RunResult RunHxperf(std::vector<std::string> args) {
  args.insert(args.begin(), hx::testing::ProgramPath("hxperf").string());
  return hx::testing::Run(args);
}

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The quoted fields of one CSV row.
std::vector<std::string> Fields(const std::string& row) {
  std::vector<std::string> fields;
  std::string field;
  bool quoted = false;
  for (std::size_t i = 0; i < row.size(); ++i) {
    const char c = row[i];
    // Inside quotes a doubled quote stands for one literal quote, and the extra step skips its
    // second half. The row "a""b",c gives the fields a"b and c. This test has to come before the
    // plain quote case, which would otherwise toggle twice and lose the character.
    if (quoted && c == '"' && i + 1 < row.size() && row[i + 1] == '"') {
      field += '"';
      ++i;
    } else if (c == '"') {
      // A single quote only switches the state and is not stored, so a comma between quotes falls
      // through to the last branch and stays in the field.
      quoted = !quoted;
    } else if (c == ',' && !quoted) {
      fields.push_back(field);
      field.clear();
    } else {
      field += c;
    }
  }
  // No comma follows the last field, so it is added here. An empty row therefore gives one empty
  // field, and a trailing comma gives an empty last one.
  fields.push_back(field);
  return fields;
}

// A newline at the end of the text adds no empty line, so the size is the number of printed lines,
// which the sample test relies on.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Holds no daemon and installs nothing, so each test decides whether and when the registration and
// the driver exist.
class HxperfCommand : public ::testing::Test {
 protected:
  hx::testing::TestRegistry registry_;
  PrivatePerfBlock block_;
};

TEST_F(HxperfCommand, InstallRegistersTheExtensionUnderTheDriversService) {
  const struct {
    const char* os;
    const char* service;
  } cases[] = {{"xp", "HXD6W2K"}, {"2000", "HXD6W2K"}, {"nt4", "HXD6NT4"}};
  for (const auto& k : cases) {
    SCOPED_TRACE(k.os);
    // A new registry for each case: xp and 2000 share a service key, so values left by the first
    // would satisfy the checks of the second.
    hx::testing::TestRegistry registry;
    platform::testing::ScopedEnv os("HX_OS_VERSION", k.os);
    const RunResult result = RunHxperf({"install"});
    ASSERT_EQ(result.status, 0) << result.output;
    EXPECT_TRUE(Contains(result.output, std::string("for service ") + k.service)) << result.output;
    const std::string key = std::string("SYSTEM\\CurrentControlSet\\Services\\") + k.service + "\\Performance";
    // A missing value becomes a default RegValue, so the comparisons below never dereference an
    // empty optional.
    auto text = [&](const char* name) {
      return platform::RegGetValue(platform::Hive::LocalMachine, key, name).value_or(platform::RegValue{}).AsString();
    };
    EXPECT_EQ(text("Library"), "libhxd6pm.so");
    EXPECT_EQ(text("Open"), "HxOpenPerf");
    EXPECT_EQ(text("Collect"), "HxCollectPerf");
    EXPECT_EQ(text("Close"), "HxClosePerf");
    const auto first = platform::RegGetValue(platform::Hive::LocalMachine, key, "First Counter");
    const auto help = platform::RegGetValue(platform::Hive::LocalMachine, key, "First Help");
    ASSERT_TRUE(first && help);
    EXPECT_EQ(first->AsDword(), 1848u);
    EXPECT_EQ(help->AsDword(), 1849u);
    const PerfTitles titles = PerfTitles::Read();
    // Names and help texts alternate in steps of two: names at 1848, 1850 and 1852, help at 1849,
    // 1851 and 1853, for the object and its two counters.
    for (std::uint32_t offset : {0u, 2u, 4u}) {
      EXPECT_FALSE(titles.Name(1848 + offset).empty()) << offset;
      EXPECT_FALSE(titles.Help(1849 + offset).empty()) << offset;
    }
  }
}

TEST_F(HxperfCommand, ListShowsTheObjectItsCountersAndInstances) {
  hx::testing::TestDaemon daemon;
  ASSERT_EQ(RunHxperf({"install"}).status, 0);
  const RunResult result = RunHxperf({"list"});
  ASSERT_EQ(result.status, 0) << result.output;
  // The last entry spans several lines, so it also fixes the order of the instances, with _Total
  // ahead of the boards.
  for (const char* line :
       {"Helixor Boards (title 1848)\n", "    Key Operations/sec (title 1850, type 0x10410400, rate per second)\n",
        "    Key Errors (title 1852, type 0x00010000, current value)\n",
        "  instances:\n    _Total\n    bus 2 dev 11\n    slot 4\n"})
    EXPECT_TRUE(Contains(result.output, line)) << line << "\n" << result.output;
}

// HX_PERF_SHM_NAME in shm_open's own form (a leading '/') names the same block; a
// name that cannot be one is refused at once, naming the setting, before any
// extension is loaded.
TEST_F(HxperfCommand, TheSharedBlocksNameIsTakenInEitherFormOrRefused) {
  hx::testing::TestDaemon daemon;
  ASSERT_EQ(RunHxperf({"install"}).status, 0);
  {
    platform::testing::ScopedEnv slashed("HX_PERF_SHM_NAME", "/" + block_.name());
    const RunResult list = RunHxperf({"list"});
    EXPECT_EQ(list.status, 0) << list.output;
    EXPECT_TRUE(Contains(list.output, "  instances:\n    _Total\n    bus 2 dev 11\n    slot 4\n")) << list.output;
  }
  // In turn: an inner slash, a second leading slash, nothing after the slash, 190 characters, and
  // a space.
  for (const std::string& bad : std::vector<std::string>{"a/b", "//x", "/", std::string(190, 'x'), "x y"}) {
    SCOPED_TRACE(bad);
    platform::testing::ScopedEnv named("HX_PERF_SHM_NAME", bad);
    const std::vector<std::vector<std::string>> commands = {
        {"list"}, {"sample", "-n", "1"}, {"serve", "--listen", "127.0.0.1:0"}};
    for (const auto& command : commands) {
      // An accepted name would leave serve running. The timeout then ends it with status 124, so
      // the check for 2 fails instead of the test hanging.
      std::vector<std::string> argv = {"/usr/bin/timeout", "5", hx::testing::ProgramPath("hxperf").string()};
      argv.insert(argv.end(), command.begin(), command.end());
      const RunResult result = hx::testing::Run(argv);
      EXPECT_EQ(result.status, 2) << command[0] << ": " << result.output;
      EXPECT_TRUE(Contains(result.output, "hxperf: HX_PERF_SHM_NAME=" + bad + " is not a shared memory name"))
          << result.output;
    }
  }
}

TEST_F(HxperfCommand, SampleRatesMoveWhileTheBoardsWork) {
  hx::testing::TestDaemon daemon;
  ASSERT_EQ(RunHxperf({"install"}).status, 0);
  daemon.Command({"inject", "1", "fail-result", "3"});
  SendKeyRequests(10);
  // Confirms that the injected failures were counted before any sampling, because the error
  // columns are compared with 3 below.
  ASSERT_EQ(daemon.Stats("main:1")[6], 3u);

  RunResult idle = RunHxperf({"sample", "-i", "0.2", "-n", "2"});
  RunResult busy;
  {
    // The load exists only for this block. The idle run has already finished, so its rates can be
    // expected to be exactly zero.
    BackgroundKeyLoad load;
    busy = RunHxperf({"sample", "-i", "0.5", "-n", "3"});
  }
  for (const RunResult* run : {&idle, &busy}) {
    ASSERT_EQ(run->status, 0) << run->output;
    const auto lines = Lines(run->output);
    // One header line plus a row per sample: -n 2 gives 3 lines, -n 3 gives 4.
    ASSERT_EQ(lines.size(), run == &idle ? 3u : 4u) << run->output;
    const auto header = Fields(lines[0]);
    // The time, then two counters for each of three instances (_Total and two boards): 1 + 2 * 3 =
    // 7.
    ASSERT_EQ(header.size(), 7u) << lines[0];
    EXPECT_EQ(header[0], "Time");
    // Matches the end of the header, so text in front of the counter path is allowed. The size
    // check comes first because the subtraction would wrap on a shorter header. The fallback is a
    // std::size_t to agree with the type of the other return.
    auto column = [&](const std::string& path) {
      for (std::size_t i = 1; i < header.size(); ++i)
        if (header[i].size() >= path.size() &&
            header[i].compare(header[i].size() - path.size(), path.size(), path) == 0)
          return i;
      ADD_FAILURE() << "no column " << path << " in " << lines[0];
      return std::size_t{0};
    };
    const std::size_t totalOps = column("\\Helixor Boards(_Total)\\Key Operations/sec");
    const std::size_t boardErrors = column("\\Helixor Boards(bus 2 dev 11)\\Key Errors");
    const std::size_t totalErrors = column("\\Helixor Boards(_Total)\\Key Errors");
    for (std::size_t row = 1; row < lines.size(); ++row) {
      SCOPED_TRACE(lines[row]);
      const auto fields = Fields(lines[row]);
      ASSERT_EQ(fields.size(), header.size());
      const double rate = std::stod(fields[totalOps]);
      if (run == &idle) {
        EXPECT_EQ(fields[totalOps], "0.000");
      } else {
        EXPECT_GT(rate, 0.0) << "requests were completed in every interval";
      }
      EXPECT_EQ(fields[boardErrors], "3") << "errors are shown as their count";
      EXPECT_EQ(fields[totalErrors], "3");
    }
  }
}

TEST_F(HxperfCommand, ReportsWhatKeepsItFromLoadingTheExtension) {
  // Nothing has been installed in this test's registry yet. Once it has, the failure moves on to
  // the extension's open call.
  const RunResult none = RunHxperf({"list"});
  EXPECT_EQ(none.status, 1);
  EXPECT_TRUE(Contains(none.output, "no performance extension is registered")) << none.output;

  ASSERT_EQ(RunHxperf({"install"}).status, 0);
  hx::testing::TestDaemon stopped("", /*start=*/false);  // no driver
  const RunResult noDevice = RunHxperf({"list"});
  EXPECT_EQ(noDevice.status, 1);
  EXPECT_TRUE(Contains(noDevice.output, "HxOpenPerf of libhxd6pm.so failed with system error 2")) << noDevice.output;
}

// Started before the driver, sample says why it has nothing to show and goes on; its
// columns are those of the first sample with counters. Across a driver that goes away
// and one that restarts between two samples, no rate is ever a wrap of a count that
// started again: an interval that spans the outage or the restart has no rate.
TEST_F(HxperfCommand, SampleKeepsSamplingFromBeforeTheDriverAndAcrossRestarts) {
  ASSERT_EQ(RunHxperf({"install"}).status, 0);
  hx::testing::TestDaemon daemon("", /*start=*/false);
  // Without -n the command samples until the signal at the end of the test.
  PipedProcess sample({hx::testing::ProgramPath("hxperf").string(), "sample", "-i", "0.2"});
  std::this_thread::sleep_for(std::chrono::milliseconds(600));
  daemon.Start();
  // The first line read has to be the header itself, so the seven-column check also shows that no
  // message from the time without a driver came before it on this stream.
  const auto header = sample.ReadLine();
  ASSERT_TRUE(header.has_value()) << "sample ended without a driver";
  const auto columns = Fields(*header);
  ASSERT_EQ(columns.size(), 7u) << *header;

  // Rate columns, and what the rows show in them: empty, or a rate no board reaches.
  std::vector<std::size_t> rates;
  for (std::size_t i = 1; i < columns.size(); ++i) {
    if (Contains(columns[i], "Key Operations/sec")) rates.push_back(i);
  }
  ASSERT_EQ(rates.size(), 3u);
  int rowsWithRates = 0;
  // An ASSERT in here leaves only the lambda, not the test. Reading a set number of rows also
  // paces the kills and restarts below.
  auto readRows = [&](int count) {
    for (int row = 0; row < count; ++row) {
      const auto line = sample.ReadLine();
      ASSERT_TRUE(line.has_value());
      const auto fields = Fields(*line);
      ASSERT_EQ(fields.size(), columns.size()) << *line;
      bool moved = false;
      for (std::size_t i : rates) {
        // An empty cell is an interval without a rate, and std::stod would throw on it.
        if (fields[i].empty()) continue;
        const double rate = std::stod(fields[i]);
        EXPECT_GE(rate, 0.0) << *line;
        // A count falling from 100 to 0, taken for a 32-bit wrap, would be a step of 4294967196,
        // or about 2.1e10 per second over 0.2 s, far above this bound.
        EXPECT_LT(rate, 1e6) << "a count that started again taken for a wrap: " << *line;
        moved = moved || rate > 0;
      }
      if (moved) ++rowsWithRates;
    }
  };
  {
    BackgroundKeyLoad load;
    readRows(4);
    daemon.Kill();
    readRows(3);
    daemon.Start();
    readRows(4);
    // No row is read between the kill and the start, so the restart can fall between two samples,
    // unlike the outage above that lasts for three rows.
    daemon.Kill();
    daemon.Start();
    readRows(5);
  }
  // Of the 16 rows read, at least four must show a rate above zero. A row counts once, however
  // many of its columns moved.
  EXPECT_GT(rowsWithRates, 3) << "the rates came back after each restart";
  sample.Signal(SIGINT);
  EXPECT_EQ(sample.Wait(), 0);
}

TEST_F(HxperfCommand, UsageErrorsAndHelp) {
  // Nothing is installed here, and list would end with status 1 for that reason alone. Status 2
  // for its unknown option shows that the arguments are checked first. Port 99999 is above the
  // highest one, 65535.
  const std::vector<std::vector<std::string>> refused = {
      {},
      {"bogus"},
      {"sample", "-i", "0"},
      {"sample", "-i", "soon"},
      {"sample", "-n", "0"},
      {"serve", "--listen", "nowhere"},
      {"serve", "--listen", "127.0.0.1:99999"},
      {"list", "--unknown"},
  };
  for (const auto& args : refused) {
    const RunResult result = RunHxperf(args);
    // The first case has no arguments, so args[0] must not be read for it.
    EXPECT_EQ(result.status, 2) << (args.empty() ? "" : args[0]) << ": " << result.output;
    EXPECT_TRUE(Contains(result.output, "hxperf: ")) << result.output;
  }
  {
    // An unknown system version counts as a usage error too, and is reported ahead of the missing
    // registration.
    platform::testing::ScopedEnv os("HX_OS_VERSION", "vista");
    EXPECT_EQ(RunHxperf({"list"}).status, 2);
  }
  const struct {
    std::vector<std::string> args;
    const char* mentions;
  } helps[] = {{{"--help"}, "hxperf serve"},
               {{"install", "--help"}, "--library"},
               {{"list", "--help"}, "--service"},
               {{"sample", "--help"}, "--interval"},
               {{"serve", "--help"}, "127.0.0.1:9798"}};
  for (const auto& k : helps) {
    const RunResult result = RunHxperf(k.args);
    EXPECT_EQ(result.status, 0) << k.args[0];
    EXPECT_TRUE(Contains(result.output, k.mentions)) << result.output;
  }
}

}  // namespace
}  // namespace hx::perf::testing
