// hxperf serve: the counters scraped over loopback with curl, checked by promtool and
// against the driver's own statistics; other paths and methods; a clean stop.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <optional>
#include <regex>
#include <sstream>
#include <vector>

#include "key_load.hpp"
#include "perf_client.hpp"
#include "piped_process.hpp"
#include "scoped_env.hpp"
#include "test_daemon.hpp"

namespace hx::perf::testing {
namespace {

// Runs a shell command line and returns its output; the test fails on a non-zero status.
std::string Shell(const std::string& command) {
  const auto result = hx::testing::Run({"/bin/sh", "-c", command});
  EXPECT_EQ(result.status, 0) << command << "\n" << result.output;
  return result.output;
}

// A private registry with the boards' extension installed, a private hxboardd, and
// hxperf serve on a free loopback port.
class HxperfServe : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(hx::testing::Run({hx::testing::ProgramPath("hxperf").string(), "install"}).status, 0);
  }
  // Starts the server; false when it did not print where it serves.
  bool Serve() {
    serve_.emplace(
        std::vector<std::string>{hx::testing::ProgramPath("hxperf").string(), "serve", "--listen", "127.0.0.1:0"});
    const auto banner = serve_->ReadLine();
    std::smatch match;
    if (!banner || !std::regex_search(*banner, match, std::regex("http://127\\.0\\.0\\.1:([0-9]+)/metrics"))) {
      ADD_FAILURE() << banner.value_or("no banner");
      return false;
    }
    url_ = match[0];
    port_ = std::stoi(match[1]);
    return true;
  }

  hx::testing::TestRegistry registry_;
  PrivatePerfBlock block_;
  hx::testing::TestDaemon daemon_;
  std::optional<PipedProcess> serve_;
  std::string url_;
  int port_ = 0;
};

TEST_F(HxperfServe, ScrapedOverLoopbackAndCheckedByPromtool) {
  hx::testing::TestDaemon& daemon = daemon_;
  daemon.Command({"inject", "2", "fail-result", "2"});
  SendKeyRequests(12);
  const auto first = daemon.Stats("main:1"), second = daemon.Stats("main:2");
  ASSERT_EQ(second[6], 2u);

  ASSERT_TRUE(Serve());
  PipedProcess& serve = *serve_;
  const std::string url = url_;

  hx::testing::TempDir dir;
  const auto scraped = dir.path() / "metrics.txt";
  const std::string headers = Shell("curl -sS -D - -o '" + scraped.string() + "' " + url);
  EXPECT_NE(headers.find("HTTP/1.1 200"), std::string::npos) << headers;
  EXPECT_NE(headers.find("Content-Type: text/plain; version=0.0.4"), std::string::npos) << headers;
  Shell("promtool check metrics < '" + scraped.string() + "'");

  std::ifstream in(scraped);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The HELP lines carry the registered help texts: the counters' help indices travel
  // from the extension through the host's decoder to the title lookup.
  for (const std::string& line : std::vector<std::string>{
           "# HELP helixor_key_operations_total Key and math requests that the board completed successfully "
           "(monitors show them per second).",
           "# HELP helixor_key_errors_total Key and math requests that failed on the board since the driver "
           "started.",
           "# TYPE helixor_key_operations_total counter", "# TYPE helixor_key_errors_total counter",
           "helixor_key_operations_total{board=\"bus 2 dev 11\",board_number=\"1\"} " + std::to_string(first[4]),
           "helixor_key_operations_total{board=\"slot 4\",board_number=\"2\"} " + std::to_string(second[4]),
           "helixor_key_errors_total{board=\"bus 2 dev 11\",board_number=\"1\"} 0",
           "helixor_key_errors_total{board=\"slot 4\",board_number=\"2\"} 2"})
    EXPECT_NE(text.find(line + "\n"), std::string::npos) << line << "\n" << text;

  // Every scrape collects anew.
  SendKeyRequests(2);
  const std::string again = Shell("curl -sS " + url);
  EXPECT_NE(again.find("helixor_key_operations_total{board=\"bus 2 dev 11\",board_number=\"1\"} " +
                       std::to_string(daemon.Stats("main:1")[4])),
            std::string::npos)
      << again;

  const std::string base = url.substr(0, url.size() - std::string("/metrics").size());
  EXPECT_EQ(Shell("curl -s -o /dev/null -w '%{http_code}' " + base + "/other"), "404");
  EXPECT_EQ(Shell("curl -s -o /dev/null -w '%{http_code}' -X POST " + url), "405");
  EXPECT_EQ(Shell("curl -s -o /dev/null -w '%{http_code}' " + base + "/"), "200");
  EXPECT_EQ(Shell("curl -s -o /dev/null -I -w '%{http_code}' " + url), "200");

  serve.Signal(SIGTERM);
  EXPECT_EQ(serve.Wait(), 0);
}

// The lines of a scrape that carry a sample of this metric, its labels included.
std::vector<std::string> Samples(const std::string& text, const std::string& metric) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(metric + "{", 0) == 0 || line.rfind(metric + " ", 0) == 0) lines.push_back(line);
  }
  return lines;
}

// What the endpoint should show for the daemon's boards: each board's key operations.
std::vector<std::string> KeyOperationLines(const hx::testing::TestDaemon& daemon,
                                           const std::vector<std::string>& names) {
  std::vector<std::string> lines;
  for (std::size_t board = 1; board <= names.size(); ++board)
    lines.push_back("helixor_key_operations_total{board=\"" + names[board - 1] + "\",board_number=\"" +
                    std::to_string(board) + "\"} " + std::to_string(daemon.Stats("main:" + std::to_string(board))[4]));
  return lines;
}

// Started before the driver, hxperf serve answers with helixor_up 0 and no boards, then
// with the driver's counters once it is there; a killed driver is helixor_up 0, and a
// driver back with another board brings that board. A restart between two scrapes
// gives the new driver's counts at once.
TEST_F(HxperfServe, FollowsTheDriverFromBeforeItStartsAndAcrossRestarts) {
  hx::testing::TestDaemon& daemon = daemon_;
  daemon.Stop();
  ASSERT_TRUE(Serve());
  PipedProcess& serve = *serve_;
  auto scrape = [&] {
    const std::string text = Shell("curl -sS " + url_);
    EXPECT_NE(text.find("# TYPE helixor_up gauge\n"), std::string::npos) << text;
    return text;
  };
  const std::vector<std::string> up0 = {"helixor_up 0"}, up1 = {"helixor_up 1"};

  std::string text = scrape();
  EXPECT_EQ(Samples(text, "helixor_up"), up0) << text;
  EXPECT_EQ(Samples(text, "helixor_key_operations_total"), std::vector<std::string>()) << text;

  daemon.Start();
  ASSERT_EQ(SendKeyRequests(5), 5u);
  text = scrape();
  EXPECT_EQ(Samples(text, "helixor_up"), up1) << text;
  EXPECT_EQ(Samples(text, "helixor_key_operations_total"), KeyOperationLines(daemon, {"bus 2 dev 11", "slot 4"}))
      << text;

  daemon.Kill();
  text = scrape();
  EXPECT_EQ(Samples(text, "helixor_up"), up0) << text;
  EXPECT_EQ(Samples(text, "helixor_key_operations_total"), std::vector<std::string>()) << text;

  daemon.SetConfig(
      "[[board]]\ntype = 0x0600\nbus = 2\ndevice = 11\n[[board]]\ntype = 0x0610\nslot = 4\n"
      "[[board]]\ntype = 0x0610\nslot = 9\n");
  daemon.Start();
  ASSERT_EQ(SendKeyRequests(7), 7u);
  text = scrape();
  EXPECT_EQ(Samples(text, "helixor_up"), up1) << text;
  EXPECT_EQ(Samples(text, "helixor_key_operations_total"),
            KeyOperationLines(daemon, {"bus 2 dev 11", "slot 4", "slot 9"}))
      << text;

  // A Prometheus counter may start again: the first scrape after a quick restart
  // exports the new driver's counts.
  daemon.Kill();
  daemon.Start();
  ASSERT_EQ(SendKeyRequests(3), 3u);
  text = scrape();
  EXPECT_EQ(Samples(text, "helixor_up"), up1) << "the scrape that spans the restart\n" << text;
  EXPECT_EQ(Samples(text, "helixor_key_operations_total"),
            KeyOperationLines(daemon, {"bus 2 dev 11", "slot 4", "slot 9"}))
      << text;

  serve.Signal(SIGTERM);
  EXPECT_EQ(serve.Wait(), 0);
}

// Every statistic the driver keeps for a board, read through the management library,
// labelled like the performance counters' series: the values `hxboardctl stats` shows
// (32-bit counts above 2^31 stay positive), the failed state, the model and the driver's
// version; and none of them while the driver is away.
TEST_F(HxperfServe, ServesEveryBoardStatisticWithTheCountersLabels) {
  hx::testing::TestDaemon& daemon = daemon_;
  const auto set =
      daemon.Ctl({"wmi", "set", "HXD6W2K1", "hxBitsEncrypted=4000000000", "hxBitsDecrypted=3000000008",
                  "hxBlocksEncrypted=500000000", "hxBlocksDecrypted=375000000", "hxCryptoErrs=7", "hxSelfTestErrs=2"});
  ASSERT_EQ(set.status, 0) << set.output;
  ASSERT_EQ(daemon.Ctl({"wmi", "set", "HXD6W2K2", "hxCryptoErrs=1", "hxBoardStatus=1"}).status, 0);
  ASSERT_TRUE(Serve());
  PipedProcess& serve = *serve_;

  hx::testing::TempDir dir;
  const auto scraped = dir.path() / "metrics.txt";
  Shell("curl -sS -o '" + scraped.string() + "' " + url_);
  Shell("promtool check metrics < '" + scraped.string() + "'");
  std::ifstream in(scraped);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::vector<std::string> labels = {"{board=\"bus 2 dev 11\",board_number=\"1\"}",
                                           "{board=\"slot 4\",board_number=\"2\"}"};
  const std::vector<std::vector<unsigned long>> stats = {daemon.Stats("main:1"), daemon.Stats("main:2")};
  ASSERT_EQ(stats[0][2], 4000000000u);
  ASSERT_EQ(stats[1][9], 1u);
  // The driver's reply words: 0 blocks encrypted, 1 blocks decrypted, 2 bits encrypted,
  // 3 bits decrypted, 5 crypto errors, 8 self-test errors, 9 board status.
  // Bits are exposed as bytes (the counts set are multiples of 8).
  const struct {
    std::string metric;
    std::size_t word;
    const char* type;
    unsigned long divisor;
  } families[] = {
      {"helixor_encrypted_blocks_total", 0, "counter", 1},
      {"helixor_decrypted_blocks_total", 1, "counter", 1},
      {"helixor_encrypted_bytes_total", 2, "counter", 8},
      {"helixor_decrypted_bytes_total", 3, "counter", 8},
      {"helixor_crypto_errors_total", 5, "counter", 1},
      {"helixor_self_test_errors_total", 8, "counter", 1},
      {"helixor_board_failed", 9, "gauge", 1},
  };
  for (const auto& family : families) {
    EXPECT_NE(text.find("# TYPE " + family.metric + " " + family.type + "\n"), std::string::npos) << family.metric;
    EXPECT_NE(text.find("# HELP " + family.metric + " "), std::string::npos) << family.metric;
    std::vector<std::string> expected;
    for (std::size_t board = 0; board < 2; ++board)
      expected.push_back(family.metric + labels[board] + " " +
                         std::to_string(stats[board][family.word] / family.divisor));
    EXPECT_EQ(Samples(text, family.metric), expected) << text;
  }
  EXPECT_EQ(Samples(text, "helixor_board_info"),
            (std::vector<std::string>{
                "helixor_board_info{board=\"bus 2 dev 11\",board_number=\"1\",driver_version=\"2.1.0\","
                "model=\"HX600\"} 1",
                "helixor_board_info{board=\"slot 4\",board_number=\"2\",driver_version=\"2.1.0\",model=\"HX610\"} "
                "1"}))
      << text;

  daemon.Kill();
  const std::string away = Shell("curl -sS " + url_);
  EXPECT_EQ(Samples(away, "helixor_up"), std::vector<std::string>{"helixor_up 0"}) << away;
  for (const auto& family : families) EXPECT_EQ(Samples(away, family.metric), std::vector<std::string>()) << away;
  EXPECT_EQ(Samples(away, "helixor_board_info"), std::vector<std::string>()) << away;

  serve.Signal(SIGTERM);
  EXPECT_EQ(serve.Wait(), 0);
}

// A driver that does not answer costs a scrape the call deadline once: the boards'
// statistics are not asked of a driver that did not answer the counters.
TEST_F(HxperfServe, AHungDriverCostsTheCallDeadlineOnce) {
  constexpr int kDeadlineMs = 2000;
  const platform::testing::ScopedEnv deadline("HX_CALL_TIMEOUT_MS", std::to_string(kDeadlineMs));
  ASSERT_TRUE(Serve());
  PipedProcess& serve = *serve_;
  EXPECT_NE(Shell("curl -sS " + url_).find("helixor_board_failed{"), std::string::npos);

  daemon_.Pause();
  const auto start = std::chrono::steady_clock::now();
  const std::string text = Shell("curl -sS --max-time 20 " + url_);
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  daemon_.Resume();
  EXPECT_EQ(Samples(text, "helixor_up"), std::vector<std::string>{"helixor_up 0"}) << text;
  EXPECT_LT(took.count(), kDeadlineMs * 7 / 4) << "the scrape waited for the driver more than once";

  serve.Signal(SIGTERM);
  EXPECT_EQ(serve.Wait(), 0);
}

// A loopback connection to the server that says nothing.
int ConnectSilently(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  return fd;
}

// Scrapes at once, each allowed `limit` seconds by curl: each one's body.
std::vector<std::string> ScrapeAtOnce(const std::string& url, int scrapes, int limit) {
  hx::testing::TempDir dir;
  std::string command;
  for (int i = 0; i < scrapes; ++i) {
    command += "curl -sS --max-time " + std::to_string(limit) + " -o '" + (dir.path() / std::to_string(i)).string() +
               "' " + url + " & ";
  }
  command += "wait";
  hx::testing::Run({"/bin/sh", "-c", command});
  std::vector<std::string> bodies;
  for (int i = 0; i < scrapes; ++i) {
    std::ifstream in(dir.path() / std::to_string(i));
    bodies.emplace_back((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
  return bodies;
}

// Clients that connect and say nothing do not hold up a scrape (Prometheus gives up
// after 10 s), and one client's connection serves several scrapes.
TEST_F(HxperfServe, IdleConnectionsDoNotDelayAScrape) {
  ASSERT_TRUE(Serve());
  PipedProcess& serve = *serve_;
  const std::string url = url_;

  std::vector<int> idle;
  for (int i = 0; i < 3; ++i) idle.push_back(ConnectSilently(port_));
  // Two scrapes on one connection, within a few seconds (one idle client alone held the
  // single-connection server for 5 s).
  const std::string answer =
      Shell("curl -sS --max-time 4 -o /dev/null -o /dev/null -w '%{num_connects} ' " + url + " " + url);
  EXPECT_EQ(answer, "1 0 ") << "the second scrape on the first one's connection";
  for (int fd : idle) ::close(fd);
  serve.Signal(SIGTERM);
  EXPECT_EQ(serve.Wait(), 0);
}

// A driver that does not answer (stopped) costs each of four scrapes at once a second
// or two, not a call deadline each in turn: they share the collection in progress,
// and a scrape waits for it only so long before it answers helixor_up 0. The bound
// is curl's; the goal (2 s) is measured by bench/perf.
TEST_F(HxperfServe, ConcurrentScrapesOfAStoppedDriverEachAnswerSoon) {
  ASSERT_TRUE(Serve());
  EXPECT_NE(Shell("curl -sS " + url_).find("helixor_up 1\n"), std::string::npos);
  daemon_.Pause();
  for (const std::string& body : ScrapeAtOnce(url_, 4, 4)) {
    EXPECT_NE(body.find("helixor_up 0\n"), std::string::npos) << "a scrape that did not answer in time: " << body;
  }
  daemon_.Resume();
  // Once the driver answers again, so does the endpoint (after the call that the
  // stop held up has ended).
  bool up = false;
  for (int i = 0; i < 20 && !up; ++i) {
    up = Shell("curl -sS " + url_).find("helixor_up 1\n") != std::string::npos;
    if (!up) ::usleep(500'000);
  }
  EXPECT_TRUE(up);
  serve_->Signal(SIGTERM);
  EXPECT_EQ(serve_->Wait(), 0);
}

// 64 clients that connect and say nothing hold no scrape up: each connection has a
// thread of its own, also when earlier connections left idle threads behind.
TEST_F(HxperfServe, SixtyFourSilentConnectionsDoNotHoldUpAScrape) {
  ASSERT_TRUE(Serve());
  for (const std::string& body : ScrapeAtOnce(url_, 8, 3)) EXPECT_NE(body.find("helixor_up 1\n"), std::string::npos);
  std::vector<int> idle;
  for (int i = 0; i < 64; ++i) idle.push_back(ConnectSilently(port_));
  ::usleep(100'000);  // the server has taken them all
  const auto bodies = ScrapeAtOnce(url_, 1, 3);
  EXPECT_NE(bodies[0].find("helixor_up 1\n"), std::string::npos) << "no answer within 3 s: " << bodies[0];
  for (int fd : idle) ::close(fd);
  serve_->Signal(SIGTERM);
  EXPECT_EQ(serve_->Wait(), 0);
}

// A second server on a port in use is refused at once (cpp-httplib would share the
// port with SO_REUSEPORT, and the scrapes would alternate between the two).
TEST_F(HxperfServe, APortInUseIsRefused) {
  ASSERT_TRUE(Serve());
  const auto second = hx::testing::Run({"/usr/bin/timeout", "5", hx::testing::ProgramPath("hxperf").string(), "serve",
                                        "--listen", "127.0.0.1:" + std::to_string(port_)});
  EXPECT_EQ(second.status, 1) << second.output;
  EXPECT_NE(second.output.find("cannot listen on 127.0.0.1:" + std::to_string(port_) + ": "), std::string::npos)
      << second.output;
  EXPECT_NE(second.output.find("in use"), std::string::npos) << second.output;
  serve_->Signal(SIGTERM);
  EXPECT_EQ(serve_->Wait(), 0);
}

// The extension's shared block belongs to one device folder: `hxperf list` against
// another daemon leaves a running serve's boards alone.
TEST_F(HxperfServe, AnotherDeviceFoldersBoardsStayOutOfTheScrape) {
  ASSERT_TRUE(Serve());
  ASSERT_EQ(SendKeyRequests(2), 2u);
  const std::vector<std::string> ours = KeyOperationLines(daemon_, {"bus 2 dev 11", "slot 4"});
  EXPECT_EQ(Samples(Shell("curl -sS " + url_), "helixor_key_operations_total"), ours);
  {
    hx::testing::TestDaemon other("[[board]]\ntype = 0x0610\nslot = 9\n");  // HX_DEVICE_DIR names it meanwhile
    const auto list = hx::testing::Run({hx::testing::ProgramPath("hxperf").string(), "list"});
    EXPECT_NE(list.output.find("slot 9"), std::string::npos) << list.output;
    EXPECT_EQ(Samples(Shell("curl -sS " + url_), "helixor_key_operations_total"), ours);
  }
  serve_->Signal(SIGTERM);
  EXPECT_EQ(serve_->Wait(), 0);
}

}  // namespace
}  // namespace hx::perf::testing
