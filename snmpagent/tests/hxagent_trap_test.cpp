// Board events through libtmx_hx.so and libhxagent.so to SnmpExtensionTrap, from a
// private hxboardd: one trap per event of codes 1 to 4, oldest first, at most 20
// waiting.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hx/devaccess/control_codes.hpp"
#include "hx/devaccess/device.hpp"
#include "hx/devaccess/device_names.hpp"
#include "loaded_hxagent.hpp"
#include "scoped_env.hpp"
#include "test_daemon.hpp"

namespace hx::snmpagent::testing {
namespace {

using hx::testing::TestDaemon;

// One board is placed by bus and device, the other by slot, so both forms of the trap text are
// covered.
constexpr const char* kBoards = R"(
[[board]]
type = 0x0600
family = "main"
bus = 3
device = 7

[[board]]
type = 0x0610
family = "main"
slot = 4
)";

// These are the same arcs as PastView(): traps are named beside the served view, not inside it.
const Arcs kEnterprise = {1, 3, 6, 1, 4, 1, 28807, 4, 2};
const Arcs kTrapDevName = {1, 3, 6, 1, 4, 1, 28807, 4, 2, 1};
const Arcs kTrapCause = {1, 3, 6, 1, 4, 1, 28807, 4, 2, 2};

// Trap texts begin with "Helixor device", unlike the names in the table, which begin with the
// model. Any board other than 1 gets the slot text.
std::string BoardText(int board) { return board == 1 ? "Helixor device in bus 3 dev 7" : "Helixor device in slot 4"; }

// The first check is an ASSERT because the lines after it read through the optional.
void ExpectTrap(const std::optional<Trap>& trap, int board, int code) {
  ASSERT_TRUE(trap.has_value());
  EXPECT_EQ(trap->enterprise, kEnterprise);
  // 6 is SNMPv1's enterpriseSpecific, which makes the specific number meaningful.
  EXPECT_EQ(trap->genericTrap, 6);
  EXPECT_EQ(trap->specificTrap, 1);
  // Vectors compare in order, so the device name must come first and the cause second, with
  // nothing else.
  EXPECT_EQ(trap->bindings,
            (std::vector<std::pair<Arcs, std::string>>{{kTrapDevName, "OCTET STRING \"" + BoardText(board) + "\""},
                                                       {kTrapCause, "INTEGER " + std::to_string(code)}}));
}

class HxagentTrapTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(agent.Init()); }
  // A code the driver does not define is raised as such (--unknown-code).
  void Raise(int board, std::uint32_t code) {
    std::vector<std::string> args = {"event", std::to_string(board), std::to_string(code)};
    if (code < 1 || code > 4) args.push_back("--unknown-code");
    ASSERT_EQ(daemon.Ctl(args).status, 0);
  }

  // The daemon is declared first: it runs before SetUp initialises the agent, and it outlives the
  // agent on the way out.
  TestDaemon daemon{kBoards};
  LoadedHxagent agent;
};

TEST_F(HxagentTrapTest, ASimulatedFailureBecomesOneTrap) {
  EXPECT_FALSE(agent.NextTrap().has_value());  // nothing yet: FALSE at once
  // This failure comes through the device interface, as a program would cause it, not through the
  // control tool; it arrives as code 2.
  auto board = devaccess::OpenBoardDevice(devaccess::DeviceName(devaccess::DriverFamily::Main, 1));
  ASSERT_TRUE(devaccess::DeviceIoControl(board, devaccess::IOCTL_HX_SIMULATE_FAILURE, nullptr, 0, nullptr, 0));
  agent.AwaitTrapEvents(1);
  ExpectTrap(agent.NextTrap(), 1, 2);
  EXPECT_FALSE(agent.NextTrap().has_value());
}

TEST_F(HxagentTrapTest, ASlotBoardsEventCarriesTheSlotText) {
  Raise(2, 3);
  agent.AwaitTrapEvents(1);
  ExpectTrap(agent.NextTrap(), 2, 3);
}

TEST_F(HxagentTrapTest, CodesOtherThanOneToFourGiveNoTrap) {
  for (std::uint32_t code : {0u, 5u, 7u, 4294967295u}) Raise(1, code);
  Raise(1, 4);  // delivered in order after the others: once it is here, they are gone
  agent.AwaitTrapEvents(1);
  ExpectTrap(agent.NextTrap(), 1, 4);
  EXPECT_FALSE(agent.NextTrap().has_value());
}

TEST_F(HxagentTrapTest, TwentyFiveEventsBeforeADrainGiveTheFirstTwenty) {
  struct Event {
    int board;
    int code;
  };
  std::vector<Event> events;
  // Boards alternate and codes cycle, so neighbouring events differ: k = 0 is board 1 code 1, k =
  // 5 is board 2 code 2. A lost or swapped trap would therefore show.
  for (int k = 0; k < 25; ++k) events.push_back({k % 2 + 1, k % 4 + 1});
  for (const Event& e : events) Raise(e.board, static_cast<std::uint32_t>(e.code));
  // The event is set for dropped traps too, so waiting for 25 proves that the queue had its chance
  // to overflow.
  agent.AwaitTrapEvents(25);  // every event reached the sub-agent; none was drained
  // Events 0 to 19 come out in order; 20 to 24 are lost, so a full queue turns away the newest.
  for (int k = 0; k < 20; ++k) {
    SCOPED_TRACE(k);
    ExpectTrap(agent.NextTrap(), events[k].board, events[k].code);
  }
  EXPECT_FALSE(agent.NextTrap().has_value());
}

TEST_F(HxagentTrapTest, EventsKeepComingAfterCloseAndInitialise) {
  agent.Close();
  ASSERT_TRUE(agent.Init());
  Raise(1, 1);
  // The count runs over the whole life of the object and Close does not reset it. Nothing was
  // raised earlier in this test, so 1 is right.
  agent.AwaitTrapEvents(1);
  ExpectTrap(agent.NextTrap(), 1, 1);
}

TEST_F(HxagentTrapTest, TrapsComeBackOnceACountReadFindsTheRestartedDriver) {
  daemon.Stop();
  daemon.Start();
  // Reading the count makes the agent find the restarted driver before the event is raised.
  EXPECT_EQ(agent.Query(SNMP_PDU_GET, Base({1})).value, "INTEGER 2");
  Raise(2, 2);
  agent.AwaitTrapEvents(1);
  ExpectTrap(agent.NextTrap(), 2, 2);
}

TEST_F(HxagentTrapTest, TrapsComeBackAfterTheDriverRestartsWithNoRequest) {
  // The kill must hit a library that is already waiting for events; the same check after the
  // restart shows that it waits again without any request.
  ASSERT_TRUE(daemon.AwaitEventWaits());
  daemon.Kill();
  daemon.Start();
  ASSERT_TRUE(daemon.AwaitEventWaits()) << "the sub-agent's library did not come back by itself";
  Raise(1, 2);
  agent.AwaitTrapEvents(1);
  ExpectTrap(agent.NextTrap(), 1, 2);
}

TEST(HxagentTrapStartOrder, TrapsFlowWhenTheAgentStartsBeforeTheDriver) {
  // The fixture would start the daemon first, so this test builds its own objects in the opposite
  // order.
  TestDaemon daemon(kBoards, /*start=*/false);
  LoadedHxagent agent;
  ASSERT_TRUE(agent.Init());
  daemon.Start();
  ASSERT_TRUE(daemon.AwaitEventWaits()) << "the sub-agent's library did not find the driver";
  ASSERT_EQ(daemon.Ctl({"event", "2", "1"}).status, 0);
  agent.AwaitTrapEvents(1);
  ExpectTrap(agent.NextTrap(), 2, 1);
}

// Started while the driver does not answer: the sub-agent's start waits for the
// library's first initialisation (which empties the callback table) before it
// registers for the events, so that the traps flow once the driver answers.
TEST(HxagentTrapStartOrder, TrapsFlowWhenTheAgentStartsWhileTheDriverIsStopped) {
  platform::testing::ScopedEnv deadline("HX_CALL_TIMEOUT_MS", "300");
  TestDaemon daemon(kBoards);
  daemon.Pause();
  LoadedHxagent agent;
  ASSERT_TRUE(agent.Init());
  daemon.Resume();
  ASSERT_TRUE(daemon.AwaitEventWaits()) << "the sub-agent's library did not find the driver";
  ASSERT_EQ(daemon.Ctl({"event", "2", "1"}).status, 0);
  agent.AwaitTrapEvents(1);
  ExpectTrap(agent.NextTrap(), 2, 1);
}

}  // namespace
}  // namespace hx::snmpagent::testing
