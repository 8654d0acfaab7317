// libhxagent.so as the SNMP service uses it, on libtmx_hx.so and a private hxboardd:
// Get, GetNext and Set on the board MIB with two, one and no boards, error statuses
// and indexes, the walk order, and leaving the view.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "board_fixtures.hpp"
#include "loaded_hxagent.hpp"
#include "scoped_env.hpp"
#include "test_daemon.hpp"

namespace hx::snmpagent::testing {
namespace {

using hx::testing::TestDaemon;

constexpr const char* kOneBoard = R"(
[[board]]
type = 0x0350
family = "main"
bus = 3
device = 7
)";

// A running driver with an empty board list, as opposed to no running driver at all.
constexpr const char* kNoBoards = "families = [\"main\"]\n";

// Error status, then the 1-based index of the failing binding; the index is 0 when nothing failed.
constexpr Answer kOk{SNMP_ERRORSTATUS_NOERROR, 0};
constexpr Answer kNoSuchName1{SNMP_ERRORSTATUS_NOSUCHNAME, 1};

class HxagentQueryTest : public ::testing::Test {
 protected:
  // The daemon and its counters come first, so that the agent finds the boards when it
  // initialises. Boards are numbered from 1 here, while table rows count from 0: board 2 is row 1.
  // A failed ASSERT leaves this helper only, not the test that called it.
  void Start(const char* config, int boardsWithCounters) {
    daemon_.emplace(config);
    for (int board = 1; board <= boardsWithCounters; ++board) SetCounters(*daemon_, board);
    agent_.emplace();
    ASSERT_TRUE(agent_->Init());
    EXPECT_EQ(agent_->view(), Base());
  }
  // The agent goes before the daemon it talks to. Resetting an empty optional does nothing, so a
  // test may call this itself and the framework's later call does no harm.
  void TearDown() override {
    agent_.reset();
    daemon_.reset();
  }

  std::optional<TestDaemon> daemon_;
  std::optional<LoadedHxagent> agent_;
};

TEST_F(HxagentQueryTest, SingleBindingsWithTwoBoards) {
  Start(kTwoBoards, 2);
  struct Case {
    BYTE request;
    Arcs name;
    Answer answer;
    Arcs resultName;  // empty: unchanged
    std::string value;
  };
  const Case cases[] = {
      {SNMP_PDU_GET, Base({1}), kOk, {}, "INTEGER 2"},
      // A name under one of the MIB's objects is a missing instance, any other a
      // missing object: the binding says which, for hosts that answer SNMPv2.
      {SNMP_PDU_GET, Base({1, 0}), kNoSuchName1, {}, "noSuchInstance"},
      {SNMP_PDU_GET, Base(), kNoSuchName1, {}, "noSuchObject"},
      {SNMP_PDU_GET, Base({2, 1}), kNoSuchName1, {}, "noSuchObject"},
      {SNMP_PDU_GET, Base({2, 1, 3}), kNoSuchName1, {}, "noSuchInstance"},
      {SNMP_PDU_GET, Base({2, 1, 3, 5}), kNoSuchName1, {}, "noSuchInstance"},
      {SNMP_PDU_GET, Base({2, 1, 3, 0, 0}), kNoSuchName1, {}, "noSuchInstance"},
      {SNMP_PDU_GET, Base({2, 1, 12, 0}), kNoSuchName1, {}, "noSuchObject"},
      {SNMP_PDU_GET, {1, 3, 6, 1, 4, 1, 28807, 5}, kNoSuchName1, {}, "noSuchObject"},
      {SNMP_PDU_GET, Base({2, 1, 2, 1}), kOk, {}, "OCTET STRING \"HX610 in slot 4\""},
      {SNMP_PDU_GET, Base({2, 1, 3, 0}), kOk, {}, "INTEGER 11"},
      {SNMP_PDU_GET, Base({2, 1, 11, 1}), kOk, {}, "INTEGER 1"},
      {SNMP_PDU_GETNEXT, {1, 3, 6, 1, 4, 1, 28807}, kOk, Base({1}), "INTEGER 2"},
      {SNMP_PDU_GETNEXT, Base(), kOk, Base({1}), "INTEGER 2"},
      {SNMP_PDU_GETNEXT, Base({1}), kOk, Base({2, 1, 1, 0}), "INTEGER 0"},
      {SNMP_PDU_GETNEXT, Base({1, 0}), kOk, Base({2, 1, 1, 0}), "INTEGER 0"},
      {SNMP_PDU_GETNEXT, Base({2, 1, 1, 0}), kOk, Base({2, 1, 1, 1}), "INTEGER 1"},
      {SNMP_PDU_GETNEXT, Base({2, 1, 1, 1}), kOk, Base({2, 1, 2, 0}), "OCTET STRING \"HX600 in bus 2 dev 11\""},
      {SNMP_PDU_GETNEXT, Base({2, 1, 3}), kOk, Base({2, 1, 3, 0}), "INTEGER 11"},
      {SNMP_PDU_GETNEXT, Base({2, 1, 11, 1}), kOk, PastView(), "NULL"},
      {SNMP_PDU_GETNEXT, Base({3}), kOk, PastView(), "NULL"},
      {SNMP_PDU_SET, Base({2, 1, 3, 0}), kNoSuchName1, {}, "NULL"},
      {SNMP_PDU_SET, Base({1}), kNoSuchName1, {}, "NULL"},
      {SNMP_PDU_GETBULK, Base({1}), kNoSuchName1, {}, "NULL"},  // not a request an extension agent gets
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.name) + " request " + std::to_string(c.request));
    const auto result = agent_->Query(c.request, c.name);
    EXPECT_EQ(result.answer, c.answer);
    EXPECT_EQ(result.name, c.resultName.empty() ? c.name : c.resultName);
    EXPECT_EQ(result.value, c.value);
  }
}

// The single-binding cases start from a NULL value and could not tell a kept value from one that
// was cleared. The 77 put in beforehand can.
TEST_F(HxagentQueryTest, LeavingTheViewKeepsTheValue) {
  Start(kTwoBoards, 0);
  Request request({Base({2, 1, 11, 1})});
  request.SetInteger(0, 77);
  EXPECT_EQ(agent_->Query(SNMP_PDU_GETNEXT, request), kOk);
  EXPECT_EQ(request.Name(0), PastView());
  EXPECT_EQ(request.Value(0), "INTEGER 77");
}

TEST_F(HxagentQueryTest, TheFirstFailingBindingStopsTheRequest) {
  Start(kTwoBoards, 2);
  {
    // The second binding fails, so the index is 2; the first keeps the answer it already got.
    Request request({Base({1}), Base({9}), Base({2, 1, 1, 0})});
    EXPECT_EQ(agent_->Query(SNMP_PDU_GET, request), (Answer{SNMP_ERRORSTATUS_NOSUCHNAME, 2}));
    EXPECT_EQ(request.Value(0), "INTEGER 2");
    EXPECT_EQ(request.Value(1), "noSuchObject");
    EXPECT_EQ(request.Value(2), "NULL");  // never looked at
  }
  {
    Request request({Base({1}), Base({2, 1, 1, 0})});
    EXPECT_EQ(agent_->Query(SNMP_PDU_SET, request), kNoSuchName1);
  }
  {
    // Leaving the view is not an error, so the second binding does not stop the request and the
    // third is still answered.
    Request request({Base({1}), Base({2, 1, 11, 1}), Base({2, 1, 2, 0})});
    EXPECT_EQ(agent_->Query(SNMP_PDU_GETNEXT, request), kOk);
    EXPECT_EQ(request.Name(0), Base({2, 1, 1, 0}));
    EXPECT_EQ(request.Name(1), PastView());
    EXPECT_EQ(request.Name(2), Base({2, 1, 2, 1}));
    EXPECT_EQ(request.Value(2), "OCTET STRING \"HX610 in slot 4\"");
  }
  {
    Request empty({});
    EXPECT_EQ(agent_->Query(SNMP_PDU_GET, empty), kOk);
  }
}

TEST_F(HxagentQueryTest, WalkVisitsTheCountThenEveryColumnRowByRow) {
  struct Case {
    const char* config;
    std::vector<std::string> names;
  };
  for (const Case& c :
       {Case{kTwoBoards, kTwoBoardNames}, Case{kOneBoard, {"HX350 in bus 3 dev 7"}}, Case{kNoBoards, {}}}) {
    SCOPED_TRACE(c.config);
    Start(c.config, static_cast<int>(c.names.size()));
    EXPECT_EQ(agent_->Walk(Base()), ExpectedWalk(c.names));
    // Each round needs its own teardown: the next Start replaces the daemon first, which would
    // otherwise destroy the old one under an agent still using it.
    TearDown();
  }
}

TEST_F(HxagentQueryTest, NoBoards) {
  Start(kNoBoards, 0);
  EXPECT_EQ(agent_->Query(SNMP_PDU_GET, Base({1})).value, "INTEGER 0");
  const auto cell = agent_->Query(SNMP_PDU_GET, Base({2, 1, 1, 0}));
  EXPECT_EQ(cell.answer, kNoSuchName1);
  EXPECT_EQ(cell.value, "noSuchInstance");  // the column is there, with no row
  // With no rows, GetNext finds no cell in any of the 11 columns and goes from the count straight
  // out of the view.
  const auto next = agent_->Query(SNMP_PDU_GETNEXT, Base({1}));
  EXPECT_EQ(next.answer, kOk);
  EXPECT_EQ(next.name, PastView());
}

// Initialising must succeed without a driver. The agent is declared after the daemon object and is
// therefore destroyed before it.
TEST_F(HxagentQueryTest, NoDriverAtAllServesNoBoards) {
  TestDaemon noDaemon({}, /*start=*/false);
  LoadedHxagent agent;
  ASSERT_TRUE(agent.Init());
  EXPECT_EQ(agent.Query(SNMP_PDU_GET, Base({1})).value, "INTEGER 0");
  EXPECT_EQ(agent.Walk(Base()), ExpectedWalk({}));
}

TEST_F(HxagentQueryTest, ABoardWhoseStatisticsFailReadsZerosButKeepsItsRow) {
  Start(kTwoBoards, 2);
  // Board 1 is row 0. Its index and name do not depend on the statistics request and stay
  // readable, while row 1 still shows board 2's 10*2+1 = 21.
  daemon_->Command({"inject", "1", "refuse", "1000"});
  EXPECT_EQ(agent_->Query(SNMP_PDU_GET, Base({2, 1, 3, 0})).value, "INTEGER 0");
  EXPECT_EQ(agent_->Query(SNMP_PDU_GET, Base({2, 1, 10, 0})).value, "INTEGER 0");
  EXPECT_EQ(agent_->Query(SNMP_PDU_GET, Base({2, 1, 1, 0})).value, "INTEGER 0");
  EXPECT_EQ(agent_->Query(SNMP_PDU_GET, Base({2, 1, 2, 0})).value, "OCTET STRING \"HX600 in bus 2 dev 11\"");
  EXPECT_EQ(agent_->Query(SNMP_PDU_GET, Base({2, 1, 3, 1})).value, "INTEGER 21");
  daemon_->Command({"inject", "1", "clear"});
  EXPECT_EQ(agent_->Query(SNMP_PDU_GET, Base({2, 1, 3, 0})).value, "INTEGER 11");  // counters are never cached
}

TEST_F(HxagentQueryTest, RowsStayWhileTheDriverIsGone) {
  Start(kTwoBoards, 2);
  EXPECT_EQ(agent_->Query(SNMP_PDU_GET, Base({1})).value, "INTEGER 2");
  daemon_->Stop();
  EXPECT_EQ(agent_->Query(SNMP_PDU_GET, Base({2, 1, 2, 1})).value, "OCTET STRING \"HX610 in slot 4\"");
  EXPECT_EQ(agent_->Query(SNMP_PDU_GET, Base({2, 1, 3, 1})).value, "INTEGER 0");  // a fresh request, failing
}

// When the management library finds a driver again (its event waiter reads the board
// list afresh), the cells follow that list with no count read.
TEST_F(HxagentQueryTest, RowsFollowTheListTheLibraryReadsWhenTheDriverComesBack) {
  Start(kTwoBoards, 2);
  EXPECT_EQ(agent_->Query(SNMP_PDU_GET, Base({1})).value, "INTEGER 2");
  ASSERT_TRUE(daemon_->AwaitEventWaits());
  // The driver comes back with one board only.
  daemon_->Stop();
  // The restarted daemon takes its boards from this file, so it must be rewritten between Stop and
  // Start.
  std::ofstream(daemon_->deviceDir() / "boards.toml") << kOneBoard;
  daemon_->Start();
  ASSERT_TRUE(daemon_->AwaitEventWaits());
  EXPECT_EQ(agent_->Query(SNMP_PDU_GET, Base({2, 1, 2, 1})).answer, kNoSuchName1);
  EXPECT_EQ(agent_->Query(SNMP_PDU_GET, Base({2, 1, 2, 0})).value, "OCTET STRING \"HX350 in bus 3 dev 7\"");
  // The count is read last on purpose: that read enumerates the boards again, and done earlier it
  // could hide cells that had not followed the new list by themselves.
  EXPECT_EQ(agent_->Query(SNMP_PDU_GET, Base({1})).value, "INTEGER 1");
}

// A driver that does not answer (stopped) for longer than the call deadline: every
// request is answered, the counters read 0, and the rows stay, also once the count
// read's re-enumeration has given up on the driver.
TEST_F(HxagentQueryTest, AStoppedDriverReadsZeroCountersAndKeepsTheRows) {
  // Set ahead of Start, so that the short deadline is in place before the agent is loaded.
  platform::testing::ScopedEnv deadline("HX_CALL_TIMEOUT_MS", "200");
  // Long enough for a re-enumeration and its statistics requests to give up.
  const auto heldUp = std::chrono::milliseconds(1000);
  Start(kTwoBoards, 2);
  ASSERT_TRUE(daemon_->AwaitEventWaits());
  daemon_->Pause();
  EXPECT_EQ(agent_->Query(SNMP_PDU_GET, Base({2, 1, 3, 0})).value, "INTEGER 0");
  std::this_thread::sleep_for(heldUp);
  // The count still answers 2 from the rows already held. The pause after it gives the
  // re-enumeration time to fail, so that the walk shows whether the rows outlive that failure.
  EXPECT_EQ(agent_->Query(SNMP_PDU_GET, Base({1})).value, "INTEGER 2");
  std::this_thread::sleep_for(heldUp);
  auto expected = ExpectedWalk(kTwoBoardNames);
  for (auto& [name, value] : expected) {
    // A cell's name has 9 + 4 = 13 arcs, with the column at index 9 + 2 = 11. Columns 3 to 11 come
    // from the statistics and read 0; index and name keep their values. The length test must stand
    // first, because hxBoardCount's name has just 10 arcs and no index 11.
    const bool counter = name.size() == Base({2, 1, 3, 0}).size() && name[Base().size() + 2] >= 3;
    if (counter) value = "INTEGER 0";
  }
  EXPECT_EQ(agent_->Walk(Base()), expected);
  daemon_->Resume();
  bool back = false;
  // Recovery is polled, with up to 50 tries 100 ms apart, since the first requests after the
  // resume may still read 0.
  for (int i = 0; i < 50 && !back; ++i) {
    back = agent_->Query(SNMP_PDU_GET, Base({2, 1, 3, 0})).value == "INTEGER 11";
    if (!back) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_TRUE(back) << "the counters are not back after the driver resumed";
}

TEST_F(HxagentQueryTest, CellsReadTheRestartedDriversCountersWithNoCountRead) {
  Start(kTwoBoards, 2);
  EXPECT_EQ(agent_->Query(SNMP_PDU_GET, Base({2, 1, 3, 1})).value, "INTEGER 21");
  daemon_->Kill();
  daemon_->Start();
  SetCounters(*daemon_, 2);
  // The new value differs from the 21 read before the kill, so a remembered counter cannot pass.
  // The next column, set again to 10*2+2 = 22, shows that the whole row is read from the restarted
  // driver.
  ASSERT_EQ(daemon_->Ctl({"wmi", "set", "HXD6W2K2", "hxKeyOps=99"}).status, 0);
  EXPECT_EQ(agent_->Query(SNMP_PDU_GET, Base({2, 1, 3, 1})).value, "INTEGER 99");
  EXPECT_EQ(agent_->Query(SNMP_PDU_GET, Base({2, 1, 4, 1})).value, "INTEGER 22");
}

// The same loaded library is closed and initialised a second time; the count of 2 shows that the
// board table was built anew.
TEST_F(HxagentQueryTest, CloseAndInitialiseAgain) {
  Start(kTwoBoards, 0);
  agent_->Close();
  ASSERT_TRUE(agent_->Init());
  EXPECT_EQ(agent_->Query(SNMP_PDU_GET, Base({1})).value, "INTEGER 2");
}

}  // namespace
}  // namespace hx::snmpagent::testing
