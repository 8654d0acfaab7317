// The Prometheus exposition of counters, checked by promtool (Debian's prometheus
// package) as well as by content; and the listen addresses the endpoint accepts.
#include "prometheus_text.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "http_server.hpp"
#include "test_daemon.hpp"

namespace hx::hxperf::testing {
namespace {

// The default index matters only where a name leaves nothing usable: it is the 1850 in
// helixor_counter_1850 below. Help stays empty unless a test sets it.
perf::PerfCounter Counter(const std::string& name, std::uint32_t type, std::uint32_t index = 1850) {
  perf::PerfCounter counter;
  counter.name = name;
  counter.nameIndex = index;
  counter.type = type;
  counter.size = 4;
  return counter;
}

// promtool's verdict on an exposition: empty when it is clean.
std::string PromtoolProblems(const std::string& exposition) {
  // The stream in the third line is a temporary, so the file is flushed and closed before promtool
  // reads it. promtool takes the metrics on stdin, hence the shell and its redirection. Where
  // promtool is not installed the shell ends with 127, so the check fails instead of passing
  // unnoticed.
  hx::testing::TempDir dir;
  const auto file = dir.path() / "metrics.txt";
  std::ofstream(file) << exposition;
  const auto result = hx::testing::Run({"/bin/sh", "-c", "promtool check metrics < '" + file.string() + "'"});
  return result.status == 0 ? "" : "status " + std::to_string(result.status) + ": " + result.output;
}

// A running total loses its "/sec" and gains "_total", but not twice: "Bytes Total/sec" ends in
// one. Runs of other characters become a single underscore and are trimmed at both ends, so "  %
// Busy (x)  " leaves busy_x. The prefix also makes "1850" valid, as a metric name may not begin
// with a digit.
TEST(PrometheusText, MetricNamesFollowTheConventions) {
  const struct {
    std::string name;
    std::uint32_t type;
    std::string metric;
  } cases[] = {
      {"Key Operations/sec", 0x10410400, "helixor_key_operations_total"},
      {"Key Errors", 0x00010000, "helixor_key_errors"},
      {"Bytes Total/sec", 0x10410500, "helixor_bytes_total"},
      {"  % Busy (x)  ", 0x00010100, "helixor_busy_x"},
      {"1850", 0x10410400, "helixor_1850_total"},
      {"///", 0x00010000, "helixor_counter_1850"},
  };
  for (const auto& k : cases) {
    // The object has no name, so the counter's type alone decides whether it is a running total:
    // here 0x10410400 and 0x10410500 are, 0x00010000 and 0x00010100 are not.
    const perf::PerfCounter counter = Counter(k.name, k.type);
    EXPECT_EQ(MetricName(counter, IsRunningTotal(perf::PerfObject{}, counter)), k.metric) << k.name;
  }
}

TEST(PrometheusText, ExpositionPassesPromtoolWithAwkwardNames) {
  perf::PerfObject boards;
  boards.counters = {Counter("Key Operations/sec", 0x10410400), Counter("Key Errors", 0x00010000, 1852)};
  // HELP text escapes the backslash and the newline. Key Errors is left without help, and its HELP
  // line falls back to the counter's name.
  boards.counters[0].help = "Key requests\\done\nper second";
  // Label values need the double quote escaped as well, so the last name holds all three
  // characters. board_number is the place in this list: _Total has place 0, which makes the first
  // board 1.
  boards.instances = {{"_Total", {30, 3}}, {"bus 2 dev 11", {20, 2}}, {"slot \"4\"\\\n", {10, 1}}};
  perf::PerfObject single;
  // An object without instances gives its one value with no labels at all, hence the bare
  // "helixor_queue_length 7".
  single.hasInstances = false;
  single.counters = {Counter("Queue Length", 0x00010000, 1900)};
  single.instances = {{"", {7}}};
  const perf::PerfSnapshot snapshot{{}, {}, {boards, single}};

  const std::string text = Exposition(snapshot);
  EXPECT_EQ(PromtoolProblems(text), "") << text;
  for (const char* line :
       {"# TYPE helixor_key_operations_total counter\n",
        "helixor_key_operations_total{board=\"bus 2 dev 11\",board_number=\"1\"} 20\n",
        "helixor_key_operations_total{board=\"slot \\\"4\\\"\\\\\\n\",board_number=\"2\"} 10\n",
        "# TYPE helixor_key_errors gauge\n", "helixor_key_errors{board=\"bus 2 dev 11\",board_number=\"1\"} 2\n",
        "# HELP helixor_key_operations_total Key requests\\\\done\\nper second\n",
        "# HELP helixor_key_errors Key Errors\n", "helixor_queue_length 7\n"})
    EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
  // If _Total were exported too, its 30 would be added to the boards' 20 and 10, and a sum() over
  // the series would give 60.
  EXPECT_EQ(text.find("_Total\""), std::string::npos) << "sum() gives the totals";
  EXPECT_NE(text.find("# TYPE helixor_up gauge\nhelixor_up 0\n"), std::string::npos) << "no boards' object" << text;
}

TEST(PrometheusText, TheBoardsKeyErrorsAreACounterAndEachBoardASeriesOfItsOwn) {
  // Key errors count up from the driver's start; two boards of one name (names cut to
  // 15 characters, or two "not found") stay two series.
  perf::PerfObject boards;
  // This name makes the difference: the same Key Errors type under a nameless object is a gauge in
  // the test above, and here it becomes a counter with "_total". It also turns helixor_up to 1.
  boards.name = "Helixor Boards";
  boards.counters = {Counter("Key Operations/sec", 0x10410400), Counter("Key Errors", 0x00010000, 1852)};
  // Without board_number the last two would be samples with identical labels, which Prometheus
  // does not accept in one exposition.
  boards.instances = {{"_Total", {30, 3}}, {"not found", {20, 2}}, {"not found", {10, 1}}};
  const std::string text = Exposition(perf::PerfSnapshot{{}, {}, {boards}});
  EXPECT_EQ(PromtoolProblems(text), "") << text;
  for (const char* line : {"# TYPE helixor_key_errors_total counter\n",
                           "helixor_key_errors_total{board=\"not found\",board_number=\"1\"} 2\n",
                           "helixor_key_errors_total{board=\"not found\",board_number=\"2\"} 1\n",
                           "helixor_key_operations_total{board=\"not found\",board_number=\"1\"} 20\n",
                           "helixor_key_operations_total{board=\"not found\",board_number=\"2\"} 10\n"})
    EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
  // The brace is needed, because helixor_key_errors alone is also the beginning of
  // helixor_key_errors_total and would be found.
  EXPECT_EQ(text.find("helixor_key_errors{"), std::string::npos) << text;
  EXPECT_NE(text.find("# TYPE helixor_up gauge\nhelixor_up 1\n"), std::string::npos) << "the boards' object" << text;
}

// The boards' statistics share the counters' board labels, two boards of one name
// included; model and driver version are labels of the info series, escaped; they go
// with the boards' object (helixor_up 1) and never without it.
TEST(PrometheusText, BoardStatisticsBesideTheCountersOnlyWhenTheDriverAnswered) {
  perf::PerfObject object;
  object.name = "Helixor Boards";
  object.counters = {Counter("Key Operations/sec", 0x10410400)};
  object.instances = {{"_Total", {30}}, {"not found", {20}}, {"not found", {10}}};
  BoardCollection collection;
  collection.driverVersion = "2.1 \"beta\"";
  for (std::uint32_t n = 1; n <= 2; ++n) {
    BoardStatistics board;
    // The number has to match the board's place among the instances above, so that statistics and
    // counters of one board carry the same labels.
    board.number = n;
    board.instance = "not found";
    // The second board's 7 stands for a model without a text of its own and has to come out as
    // "unknown".
    board.model = ModelText(n == 1 ? TMX_MODEL_HX600 : 7);
    // The values differ so that a mixed-up field shows. The fourth and fifth are exported as
    // bytes, divided by 8: 0xFFFFFFFF gives 536870911.875 and 4 gives 0.5, which also proves that
    // large values keep all their digits. The eighth gives 7 and 14 crypto errors, and the last, n
    // - 1, marks only the second board as failed.
    board.counters = {0xFFFF0000u, 1, 2, 0xFFFFFFFFu, 4, 5, 6, 7 * n, 8, n - 1};
    collection.boards.push_back(board);
  }

  const std::string text = Exposition(perf::PerfSnapshot{{}, {}, {object}}, collection);
  EXPECT_EQ(PromtoolProblems(text), "") << text;
  for (const char* line : {
           "# TYPE helixor_crypto_errors_total counter\n",
           "helixor_crypto_errors_total{board=\"not found\",board_number=\"1\"} 7\n",
           "helixor_crypto_errors_total{board=\"not found\",board_number=\"2\"} 14\n",
           "helixor_encrypted_bytes_total{board=\"not found\",board_number=\"1\"} 536870911.875\n",
           "helixor_decrypted_bytes_total{board=\"not found\",board_number=\"1\"} 0.5\n",
           "helixor_encrypted_blocks_total{board=\"not found\",board_number=\"1\"} 5\n",
           "helixor_decrypted_blocks_total{board=\"not found\",board_number=\"1\"} 6\n",
           "helixor_self_test_errors_total{board=\"not found\",board_number=\"2\"} 8\n",
           "# TYPE helixor_board_failed gauge\n",
           "helixor_board_failed{board=\"not found\",board_number=\"1\"} 0\n",
           "helixor_board_failed{board=\"not found\",board_number=\"2\"} 1\n",
           "# TYPE helixor_board_info gauge\n",
           "helixor_board_info{board=\"not found\",board_number=\"1\",driver_version=\"2.1 \\\"beta\\\"\","
           "model=\"HX600\"} 1\n",
           "helixor_board_info{board=\"not found\",board_number=\"2\",driver_version=\"2.1 \\\"beta\\\"\","
           "model=\"unknown\"} 1\n",
           "helixor_key_operations_total{board=\"not found\",board_number=\"2\"} 10\n",
           "helixor_up 1\n",
       })
    EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;

  // The collection is still full, so it is the missing boards' object alone that must hold the
  // statistics back. The prefix helixor_board covers both the failed and the info series.
  const std::string away = Exposition(perf::PerfSnapshot{}, collection);
  EXPECT_EQ(PromtoolProblems(away), "") << away;
  EXPECT_EQ(away.find("helixor_board"), std::string::npos) << away;
  EXPECT_EQ(away.find("helixor_crypto"), std::string::npos) << away;
  EXPECT_NE(away.find("helixor_up 0\n"), std::string::npos) << away;
}

// An IPv6 host needs brackets, since in "::1:80" nothing tells the port from the address; the
// brackets are not part of the host returned. Port 0 is accepted, 65536 is one more than 16 bits
// hold, and a sign or trailing text spoils the port.
TEST(PrometheusText, ListenAddresses) {
  const struct {
    const char* text;
    bool valid;
    const char* host;
    std::uint16_t port;
  } cases[] = {
      {"127.0.0.1:9798", true, "127.0.0.1", 9798},
      {"[::1]:0", true, "::1", 0},
      {"localhost:80", true, "localhost", 80},
      {"127.0.0.1", false, "", 0},
      {":9798", false, "", 0},
      {"127.0.0.1:65536", false, "", 0},
      {"127.0.0.1:-1", false, "", 0},
      {"::1:80", false, "", 0},
      {"[::1]80", false, "", 0},
      {"127.0.0.1:80x", false, "", 0},
  };
  for (const auto& k : cases) {
    std::string error;
    const auto address = ParseListenAddress(k.text, &error);
    ASSERT_EQ(address.has_value(), k.valid) << k.text;
    // The assertion above has matched the outcome to k.valid, so no address here means an expected
    // refusal, which must come with a message.
    if (!address) {
      EXPECT_FALSE(error.empty());
      continue;
    }
    EXPECT_EQ(address->host, k.host);
    EXPECT_EQ(address->port, k.port);
  }
}

}  // namespace
}  // namespace hx::hxperf::testing
