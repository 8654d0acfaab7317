// The suite as a whole under a misbehaving driver. Every client runs at once, on
// private folders and ports: snmptrapd, snmpd and hxagentx; hxperf serve; openssl
// s_server with the provider (the default driver call deadline, as installed) and a
// TLS client handshaking with it in a loop. hxboardd starts after the clients or before them; then, while the
// handshakes go on, it is killed and started again, stopped and resumed, restarted,
// and snmpd is restarted. After each: every board event raised while hxboardd was up
// has reached snmptrapd, those raised while snmpd was away too; with the handshakes
// held, hxperf's counters and the SNMP cells soon equal `hxboardctl stats`; no
// handshake failed or took longer than a second (a stopped driver costs a handshake
// the offload library's patience, not the call deadline); every client runs and
// answers. Each phase prints its longest handshake beside the phase without trouble.
#include <gtest/gtest.h>

#include <algorithm>

#include <chrono>
#include <iostream>
#include <memory>
#include <optional>
#include <regex>
#include <sstream>
#include <thread>

#include "board_fixtures.hpp"
#include "bounded_process.hpp"
#include "free_port.hpp"
#include "handshake_load.hpp"
#include "perf_client.hpp"
#include "piped_process.hpp"
#include "provider_programs.hpp"
#include "snmp_stack.hpp"
#include "test_daemon.hpp"

namespace hx::chaos {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using hx::snmpagent::testing::BoardTrapLine;
using hx::snmpagent::testing::kTwoBoards;
using hx::snmpagent::testing::kTwoBoardTrapTexts;
using hx::snmpagent::testing::SnmpStack;
using hx::snmpagent::testing::WaitUntil;
using hx::testing::ProgramPath;

// How long a handshake may take, whatever happens to the driver (the call deadline is
// 5 s).
constexpr auto kHandshakeBound = 1s;
// How long the driver stays stopped.
constexpr auto kStopped = 6s;
// How soon after the load stops the counters must agree everywhere.
constexpr auto kCountersAgreeWithin = 10s;

const std::string kView = ".1.3.6.1.4.1.28807.4.1";
// Board events of codes 1 to 4 become traps.
constexpr int kEventCodes = 4;
// The boards of kTwoBoards as hxperf labels them.
const std::vector<std::string> kBoardLabels = {"bus 2 dev 11", "slot 4"};

// The board MIB's columns of hxBoardTable and the counter of `hxboardctl stats`
// (its place in the list) that each shows: hxKeyOps to hxBoardStatus.
struct Column {
  int column;
  std::size_t statistic;
};
constexpr Column kColumns[] = {{3, 4}, {4, 6}, {5, 2}, {6, 3}, {7, 0}, {8, 1}, {9, 5}, {10, 8}, {11, 9}};
constexpr std::size_t kKeyOps = 4, kCryptoErrs = 5, kKeyErrs = 6, kSelfTestErrs = 8, kBoardStatus = 9;

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::string Joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const auto& line : lines) text += line + "\n";
  return text;
}

enum class StartOrder { ClientsFirst, DriverFirst };

class ChaosTest : public ::testing::TestWithParam<StartOrder> {
 protected:
  void SetUp() override {
    provider::testing::RegisterOffloadLibrary();
    ASSERT_EQ(hx::testing::Run({ProgramPath("hxperf").string(), "install"}).status, 0);
    const auto made = provider::testing::RunBounded(
        {"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", File("key.pem"), "-out",
         File("cert.pem"), "-subj", "/CN=localhost", "-days", "2"},
        60s);
    ASSERT_EQ(made.status, 0) << made.output;
    if (GetParam() == StartOrder::DriverFirst) StartDriver();
    StartClients();
    if (GetParam() == StartOrder::ClientsFirst) StartDriver();
  }

  void TearDown() override {
    load_.reset();
    if (serve_) {
      serve_->Signal(SIGTERM);
      EXPECT_EQ(serve_->Wait(), 0) << "hxperf serve ended badly";
    }
  }

  std::string File(const char* name) const { return (dir_.path() / name).string(); }

  void StartDriver() {
    daemon_.Start();
    // Every counter of both boards something of its own, hxKeyOps of board 1 then
    // counting the handshakes.
    hx::snmpagent::testing::SetCounters(daemon_, 1);
    hx::snmpagent::testing::SetCounters(daemon_, 2);
  }

  void StartClients() {
    stack_.emplace();
    serve_.emplace(std::vector<std::string>{ProgramPath("hxperf").string(), "serve", "--listen", "127.0.0.1:0"});
    const auto banner = serve_->ReadLine();
    std::smatch match;
    ASSERT_TRUE(banner && std::regex_search(*banner, match, std::regex("http://127\\.0\\.0\\.1:[0-9]+/metrics")))
        << banner.value_or("hxperf serve printed nothing");
    metricsUrl_ = match[0];
    StartTlsServer();
    load_ = std::make_unique<HandshakeLoad>(port_, File("cert.pem"), "start");
  }

  void StartTlsServer() {
    for (int attempt = 0; attempt < 3; ++attempt) {  // another program may take the port first
      port_ = hx::testing::FreeTcpPort();
      std::vector<std::string> argv = {"openssl", "s_server"};
      for (const auto& option : provider::testing::ProviderOptions()) argv.push_back(option);
      argv.insert(argv.end(), {"-key", File("key.pem"), "-cert", File("cert.pem"), "-accept",
                               "127.0.0.1:" + std::to_string(port_)});
      server_ = std::make_unique<provider::testing::ServerProcess>(argv, File("s_server.log"));
      if (server_->WaitForOutput("ACCEPT", 20s)) return;
    }
    FAIL() << "openssl s_server did not start: " << server_->output();
  }

  // hxperf serve's answer, or nullopt when it gives none.
  std::optional<std::string> Scrape() const {
    const auto result = hx::testing::Run({"/usr/bin/curl", "-sS", "--max-time", "30", metricsUrl_});
    if (result.status != 0) return std::nullopt;
    return result.output;
  }

  // One event on each board, the codes taking turns; their traps are expected next.
  void RaiseEvents() {
    for (int board : {1, 2}) {
      const int code = 1 + events_++ % kEventCodes;
      daemon_.Command({"event", std::to_string(board), std::to_string(code)});
      expectedTraps_.push_back(BoardTrapLine(kTwoBoardTrapTexts[board - 1], code));
    }
  }

  void ExpectTraps() {
    EXPECT_TRUE(stack_->TrapsArrive(expectedTraps_)) << "expected:\n"
                                                     << Joined(expectedTraps_) << "arrived:\n"
                                                     << Joined(stack_->BoardTrapLines()) << stack_->Logs();
    expectedTraps_ = stack_->BoardTrapLines();  // a failure is told once
  }

  // Where hxperf's counters or the SNMP cells differ from `hxboardctl stats`; empty
  // when they agree.
  std::string Disagreement() const {
    const std::vector<std::vector<unsigned long>> stats = {daemon_.Stats("main:1"), daemon_.Stats("main:2")};
    // Families in the exposition's order; the counters and, through the management
    // library, the other statistics.
    const std::pair<std::string, std::size_t> families[] = {{"helixor_board_failed", kBoardStatus},
                                                            {"helixor_crypto_errors_total", kCryptoErrs},
                                                            {"helixor_key_errors_total", kKeyErrs},
                                                            {"helixor_key_operations_total", kKeyOps},
                                                            {"helixor_self_test_errors_total", kSelfTestErrs}};
    std::vector<std::string> metrics;
    for (const auto& [name, statistic] : families) {
      for (std::size_t board = 0; board < stats.size(); ++board) {
        metrics.push_back(name + "{board=\"" + kBoardLabels[board] + "\",board_number=\"" + std::to_string(board + 1) +
                          "\"} " + std::to_string(stats[board][statistic]));
      }
    }
    metrics.push_back("helixor_up 1");
    const auto scraped = Scrape();
    std::vector<std::string> samples;
    for (const auto& line : Lines(scraped.value_or(""))) {
      const std::string metric = line.substr(0, line.find_first_of("{ "));
      const bool compared = metric == "helixor_up" || std::any_of(std::begin(families), std::end(families),
                                                                  [&](const auto& f) { return f.first == metric; });
      if (!line.empty() && line[0] != '#' && compared) samples.push_back(line);
    }
    std::string problems;
    if (samples != metrics) problems += "hxperf serve:\n" + Joined(samples) + "expected:\n" + Joined(metrics);

    const auto walk =
        stack_->Tool("snmpwalk", {"-v2c", "-c", "public", "-On", "-r", "1", "-t", "5", stack_->agent(), kView});
    const auto cells = Lines(walk.out);
    std::vector<std::string> wanted = {kView + ".1 = INTEGER: 2"};
    for (const Column& c : kColumns) {
      for (std::size_t row = 0; row < stats.size(); ++row) {
        wanted.push_back(kView + ".2.1." + std::to_string(c.column) + "." + std::to_string(row) +
                         " = INTEGER: " + std::to_string(stats[row][c.statistic]));
      }
    }
    for (const auto& cell : wanted) {
      if (std::find(cells.begin(), cells.end(), cell) == cells.end()) problems += "SNMP lacks " + cell + "\n";
    }
    if (problems.find("SNMP") != std::string::npos) problems += "walk:\n" + walk.out + walk.err;
    return problems;
  }

  // hxboardd answers again: its events reach snmptrapd, the TLS server's handshakes
  // reach the board again, the counters agree once the handshakes are held, every
  // client runs and no handshake of the phase failed or took too long.
  void ExpectRecovered(const std::string& phase) {
    ASSERT_TRUE(daemon_.AwaitEventWaits()) << "hxagentx's event wait did not come back\n" << stack_->Logs();
    RaiseEvents();
    ExpectTraps();
    const unsigned long keyOps = daemon_.Stats("main:1")[kKeyOps];
    EXPECT_TRUE(WaitUntil([&] { return daemon_.Stats("main:1")[kKeyOps] > keyOps; }, 45s))
        << "the TLS server's handshakes do not reach the board again\n"
        << server_->output();

    load_->Hold();
    const auto held = Clock::now();
    std::string disagreement;
    const bool agree = WaitUntil([&] { return (disagreement = Disagreement()).empty(); }, kCountersAgreeWithin);
    const auto agreedAfter = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - held);
    EXPECT_TRUE(agree) << disagreement << stack_->Logs();
    ExpectClientsAnswer();
    load_->Go();

    const HandshakeFigures figures = load_->Figures(phase);
    std::cout << "[chaos] " << ::testing::UnitTest::GetInstance()->current_test_info()->name() << ", " << phase << ": "
              << figures.handshakes << " handshakes, " << figures.failed << " failed, longest "
              << figures.longest.count() << " ms; counters agreed " << agreedAfter.count()
              << " ms after the handshakes were held" << std::endl;
    EXPECT_GT(figures.handshakes, 0u) << phase;
    EXPECT_EQ(figures.failed, 0u) << phase << ": " << figures.firstFailure << "\n" << server_->output();
    EXPECT_LE(figures.longest, kHandshakeBound) << phase;
  }

  void ExpectClientsAnswer() {
    EXPECT_TRUE(stack_->Running()) << stack_->Logs();
    EXPECT_TRUE(stack_->ViewAnswers()) << stack_->Logs();
    EXPECT_TRUE(server_->running()) << server_->output();
    EXPECT_TRUE(Scrape().has_value()) << "hxperf serve does not answer";
  }

  hx::testing::TestRegistry registry_;
  perf::testing::PrivatePerfBlock perfBlock_;
  hx::testing::TestDaemon daemon_{kTwoBoards, /*start=*/false};
  hx::testing::TempDir dir_;
  std::optional<SnmpStack> stack_;
  std::optional<perf::testing::PipedProcess> serve_;
  std::string metricsUrl_;
  std::unique_ptr<provider::testing::ServerProcess> server_;
  int port_ = -1;
  std::unique_ptr<HandshakeLoad> load_;
  std::vector<std::string> expectedTraps_;
  int events_ = 0;
};

TEST_P(ChaosTest, EveryClientSurvivesWhatHappensToItsDriver) {
  ExpectRecovered("start");

  // The driver goes away without a word, and a new one comes after a while.
  RaiseEvents();
  ExpectTraps();
  load_->Phase("hxboardd killed");
  daemon_.Kill();
  std::this_thread::sleep_for(2s);
  StartDriver();
  ExpectRecovered("hxboardd killed");

  // The driver stalls: a call to it gets no answer. hxperf serve answers
  // meanwhile, without the boards, and an SNMP request for a cell gets an answer (an
  // error), not silence.
  RaiseEvents();
  ExpectTraps();
  load_->Phase("hxboardd stopped");
  daemon_.Pause();
  const auto stalled = Clock::now();
  auto since = [](Clock::time_point begun) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - begun).count();
  };
  hx::snmpagent::testing::Captured get;
  std::thread request([&] {
    get = stack_->Tool("snmpget",
                       {"-v2c", "-c", "public", "-On", "-r", "0", "-t", "20", stack_->agent(), kView + ".2.1.3.0"});
    std::cout << "[chaos] an SNMP Get of the stalled driver's cell answered in " << since(stalled) << " ms"
              << std::endl;
  });
  const auto scraped = Scrape();
  std::cout << "[chaos] a scrape of the stalled driver answered in " << since(stalled) << " ms" << std::endl;
  request.join();
  EXPECT_TRUE(scraped && scraped->find("\nhelixor_up 0\n") != std::string::npos) << scraped.value_or("no answer");
  EXPECT_EQ(get.err.find("Timeout"), std::string::npos) << get.out << get.err;
  std::this_thread::sleep_until(stalled + kStopped);
  daemon_.Resume();
  ExpectRecovered("hxboardd stopped");

  // The driver restarts as a service manager restarts it.
  RaiseEvents();
  ExpectTraps();
  load_->Phase("hxboardd restarted");
  daemon_.Stop();
  std::this_thread::sleep_for(1s);
  StartDriver();
  ExpectRecovered("hxboardd restarted");

  // snmpd goes away: the traps of the events raised meanwhile wait in hxagentx.
  load_->Phase("snmpd restarted");
  stack_->StopSnmpd();
  RaiseEvents();
  EXPECT_TRUE(WaitUntil([&] { return stack_->Logs().find("traps wait for snmpd") != std::string::npos; }))
      << stack_->Logs();
  RaiseEvents();
  stack_->StartSnmpd();
  ExpectRecovered("snmpd restarted");
}

INSTANTIATE_TEST_SUITE_P(StartOrders, ChaosTest, ::testing::Values(StartOrder::ClientsFirst, StartOrder::DriverFirst),
                         [](const ::testing::TestParamInfo<StartOrder>& test) {
                           return test.param == StartOrder::ClientsFirst ? "ClientsBeforeHxboardd"
                                                                         : "HxboarddBeforeClients";
                         });

}  // namespace
}  // namespace hx::chaos
