// hxagentx behind Debian's snmpd on a private loopback port and AgentX socket, seen
// through snmpwalk, snmpbulkwalk, snmpget, snmpset and snmptrapd.
#include <gtest/gtest.h>

#include <optional>
#include <sstream>

#include "board_fixtures.hpp"
#include "hx/devaccess/control_codes.hpp"
#include "hx/devaccess/device.hpp"
#include "hx/devaccess/device_names.hpp"
#include "snmp_stack.hpp"

namespace hx::snmpagent::testing {
namespace {

using platform::testing::ScopedEnv;

using hx::testing::TestDaemon;

// Registered subtree, with the leading dot that -On output has, so names built from it compare
// with tool output as plain text. Below it .1 is the board count and .2.1.column.row a cell, rows
// counting from 0: .2.1.2.1 is the second board's name.
const std::string kView = ".1.3.6.1.4.1.28807.4.1";

// Puts a dot before each arc, the first included: {1, 3, 6} gives ".1.3.6", and no arcs give an
// empty string.
std::string Dotted(const Arcs& arcs) {
  std::string text;
  for (UINT arc : arcs) text += "." + std::to_string(arc);
  return text;
}

// A walk line as Net-SNMP's tools print it with -On.
std::string ToolLine(const Arcs& name, const std::string& described) {
  // The type word is cut off and put back in the tools' spelling: "INTEGER 2" becomes "= INTEGER:
  // 2". What does not start with "INTEGER " is taken for an octet string, whose quotes are already
  // in the description. A text shorter than that prefix, such as "NULL", would make substr throw.
  const std::string kInteger = "INTEGER ", kOctets = "OCTET STRING ";
  if (described.rfind(kInteger, 0) == 0) return Dotted(name) + " = INTEGER: " + described.substr(kInteger.size());
  return Dotted(name) + " = STRING: " + described.substr(kOctets.size());
}

// The order is that of ExpectedWalk, and the walk tests compare whole vectors, so a line out of
// place, repeated or left over fails them just as a wrong value does.
std::vector<std::string> ExpectedToolLines() {
  std::vector<std::string> lines;
  for (const auto& [name, value] : ExpectedWalk(kTwoBoardNames)) lines.push_back(ToolLine(name, value));
  return lines;
}

// A newline at the end gives no extra empty line, and empty text gives no lines, so a walk that
// printed nothing never equals the expected list.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The daemon's commands and SetCounters number the boards from 1, the table from 0: kBoard1 is the
// trap text of the board in row 0.
const std::string& kBoard1 = kTwoBoardTrapTexts[0];
const std::string& kBoard2 = kTwoBoardTrapTexts[1];

// The order of the members matters: they are destroyed last to first, so the SNMP stack with its
// hxagentx goes down while the daemon is still there.
class HxagentxTest : public ::testing::Test {
 protected:
  // The counters are set before the stack exists, so hxagentx finds them in place. Their tens
  // digit tells the board: hxKeyOps.0 reads 11 and hxKeyErrs.1 reads 22, so a mixed-up row or
  // column shows in the value.
  void SetUp() override {
    SetCounters(daemon, 1);
    SetCounters(daemon, 2);
    stack.emplace();
  }
  // Puts -On first, so names print as numbers and match ToolLine. The arguments come by value, so
  // the insertion leaves the caller's vector as it was.
  Captured Tool(const std::string& tool, std::vector<std::string> args) {
    args.insert(args.begin(), "-On");
    return stack->Tool(tool, args);
  }

  TestDaemon daemon{kTwoBoards};
  std::optional<SnmpStack> stack;
};

TEST_F(HxagentxTest, AFullWalkMatchesTheBoardsAndTheirCounters) {
  for (const char* version : {"-v1", "-v2c"}) {
    const Captured walk = Tool("snmpwalk", {version, "-c", "public", stack->agent(), kView});
    ASSERT_EQ(walk.status, 0) << walk.err << stack->Logs();
    EXPECT_EQ(Lines(walk.out), ExpectedToolLines()) << version;
  }
  // With -Cr5 each GETBULK asks for up to five successors, so several names are resolved within
  // one request and the answers break off in the middle of the table. The lines must still be
  // those of the one-by-one walk.
  const Captured bulk = Tool("snmpbulkwalk", {"-v2c", "-c", "public", "-Cr5", stack->agent(), kView});
  ASSERT_EQ(bulk.status, 0) << bulk.err;
  EXPECT_EQ(Lines(bulk.out), ExpectedToolLines());
}

TEST_F(HxagentxTest, AWalkLeavingTheViewGoesOnInTheNextSubtree) {
  // The walk starts above the view, so its end is not the view's end: after the last cell snmpd
  // has to go on to an object it serves itself.
  const Captured walk = Tool("snmpwalk", {"-v2c", "-c", "public", stack->agent(), ".1.3.6.1.4.1.28807"});
  ASSERT_EQ(walk.status, 0) << walk.err;
  auto expected = ExpectedToolLines();
  expected.push_back(".1.3.6.1.4.1.28807.5.0 = INTEGER: 42");  // snmpd's own, after the view
  EXPECT_EQ(Lines(walk.out), expected);
  // The same step alone: .2.1.11.1 is the last row of the last column, so its successor lies
  // outside the view.
  const Captured next = Tool("snmpgetnext", {"-v2c", "-c", "public", stack->agent(), kView + ".2.1.11.1"});
  EXPECT_EQ(next.out, ".1.3.6.1.4.1.28807.5.0 = INTEGER: 42\n");
}

TEST_F(HxagentxTest, TheMibModuleNamesEveryObject) {
  const std::string mibs = (hx::testing::BuildDir() / "share" / "snmp" / "mibs").string();
  // Calls the stack directly, since the fixture's Tool would add -On and print numbers instead of
  // names. The plus signs add the module and its folder to the defaults rather than replace them.
  const Captured walk = stack->Tool(
      "snmpwalk", {"-m", "+HELIXOR-BOARD-MIB", "-M", "+" + mibs, "-v2c", "-c", "public", stack->agent(), kView});
  ASSERT_EQ(walk.status, 0) << walk.err;
  const auto lines = Lines(walk.out);
  ASSERT_EQ(lines.size(), ExpectedToolLines().size());
  // Samples from both rows, one for each column. A column missing from the module would print
  // without its name here and not be found.
  for (const char* line :
       {"HELIXOR-BOARD-MIB::hxBoardCount = INTEGER: 2", "HELIXOR-BOARD-MIB::hxBoardIndex.1 = INTEGER: 1",
        "HELIXOR-BOARD-MIB::hxDevName.0 = STRING: \"HX600 in bus 2 dev 11\"",
        "HELIXOR-BOARD-MIB::hxKeyOps.0 = INTEGER: 11", "HELIXOR-BOARD-MIB::hxKeyErrs.1 = INTEGER: 22",
        "HELIXOR-BOARD-MIB::hxBitsEncrypted.0 = INTEGER: 13", "HELIXOR-BOARD-MIB::hxBitsDecrypted.0 = INTEGER: 14",
        "HELIXOR-BOARD-MIB::hxBlocksEncrypted.0 = INTEGER: 15", "HELIXOR-BOARD-MIB::hxBlocksDecrypted.0 = INTEGER: 16",
        "HELIXOR-BOARD-MIB::hxCryptoErrs.0 = INTEGER: 17", "HELIXOR-BOARD-MIB::hxSelfTestErrs.1 = INTEGER: 28",
        "HELIXOR-BOARD-MIB::hxBoardStatus.1 = INTEGER: 1"}) {
    EXPECT_NE(std::find(lines.begin(), lines.end(), line), lines.end()) << line << "\n" << walk.out;
  }
}

TEST_F(HxagentxTest, GetAnswersWhatTheViewHasAndRefusesWhatItHasNot) {
  struct Case {
    const char* version;
    std::string oid;
    bool ok;
    std::string shown;  // in stdout when ok, else in stderr
  };
  // The versions report a missing name differently. In v2c the exception takes the place of the
  // value, so snmpget prints it to stdout and exits with 0; v1 has only an error status for the
  // whole request, so the tool fails and writes to stderr.
  const Case cases[] = {
      {"-v2c", kView + ".1", true, kView + ".1 = INTEGER: 2\n"},
      {"-v2c", kView + ".2.1.2.1", true, kView + ".2.1.2.1 = STRING: \"HX610 in slot 4\"\n"},
      {"-v2c", kView + ".2.1.3.0", true, kView + ".2.1.3.0 = INTEGER: 11\n"},
      // A name under one of the MIB's objects is a missing instance (hxBoardCount is
      // served at .1 itself, a row 5 the table does not have), any other a missing object.
      {"-v2c", kView + ".1.0", true, kView + ".1.0 = No Such Instance currently exists at this OID\n"},
      {"-v2c", kView + ".2.1.3.5", true, kView + ".2.1.3.5 = No Such Instance currently exists at this OID\n"},
      {"-v2c", kView + ".2.1.12.0", true, kView + ".2.1.12.0 = No Such Object available on this agent at this OID\n"},
      {"-v2c", kView + ".3", true, kView + ".3 = No Such Object available on this agent at this OID\n"},
      {"-v1", kView + ".2.1.3.5", false, "(noSuchName)"},
      {"-v1", kView + ".1", true, kView + ".1 = INTEGER: 2\n"},
      {"-v1", kView + ".1.0", false, "(noSuchName)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.version) + " " + c.oid);
    const Captured get = Tool("snmpget", {c.version, "-c", "public", stack->agent(), c.oid});
    if (c.ok) {
      EXPECT_EQ(get.status, 0) << get.err;
      EXPECT_EQ(get.out, c.shown);
    } else {
      EXPECT_NE(get.status, 0);
      EXPECT_NE(get.err.find(c.shown), std::string::npos) << get.err;
    }
  }
}

TEST_F(HxagentxTest, ASetIsRefused) {
  struct Case {
    const char* version;
    std::string oid;
    const char* reason;
  };
  // SNMPv1 has neither notWritable nor noCreation, so existing and missing names alike come back
  // as noSuchName.
  const Case cases[] = {
      // What exists cannot be written; what does not exist cannot be created.
      {"-v2c", kView + ".2.1.3.0", "notWritable"}, {"-v2c", kView + ".1", "notWritable"},
      {"-v2c", kView + ".2.1.3.5", "noCreation"},  {"-v2c", kView + ".2.1.12.0", "noCreation"},
      {"-v2c", kView + ".1.0", "noCreation"},      {"-v1", kView + ".2.1.3.0", "(noSuchName)"},
      {"-v1", kView + ".1", "(noSuchName)"},       {"-v1", kView + ".2.1.12.0", "(noSuchName)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.version) + " " + c.oid);
    const Captured set = Tool("snmpset", {c.version, "-c", "private", stack->agent(), c.oid, "i", "5"});
    EXPECT_NE(set.status, 0);
    EXPECT_NE(set.err.find(c.reason), std::string::npos) << set.err;
  }
  // The refused sets carried 5; reading 11 shows that none of them changed the cell despite its
  // error.
  const Captured get = Tool("snmpget", {"-v2c", "-c", "public", stack->agent(), kView + ".2.1.3.0"});
  EXPECT_EQ(get.out, kView + ".2.1.3.0 = INTEGER: 11\n");
}

TEST_F(HxagentxTest, ASimulatedFailureArrivesAtSnmptrapd) {
  // Raises the failure through the device itself, as a program using the board would, rather than
  // with the daemon's event command. It arrives as code 2 for board 1.
  auto board = devaccess::OpenBoardDevice(devaccess::DeviceName(devaccess::DriverFamily::Main, 1));
  ASSERT_TRUE(devaccess::DeviceIoControl(board, devaccess::IOCTL_HX_SIMULATE_FAILURE, nullptr, 0, nullptr, 0));
  const std::string bindings =
      "\t.1.3.6.1.4.1.28807.4.2.1 = STRING: \"Helixor device in bus 2 dev 11\""
      "\t.1.3.6.1.4.1.28807.4.2.2 = INTEGER: 2";
  const std::string v1 = BoardTrapLine(kBoard1, 2);
  // As a notification (trap2sink): snmpTrapOID.0 is the enterprise, 0, the specific number.
  const std::string v2 = ".1.3.6.1.6.3.1.1.4.1.0 = OID: .1.3.6.1.4.1.28807.4.2.0.1" + bindings;
  // With prefix true the whole line must equal wanted; with false the line need only end with it,
  // as the notification's bindings follow others that are not compared. The size is checked first
  // because the unsigned subtraction would wrap on a shorter line.
  auto has = [&](const std::string& wanted, bool prefix) {
    for (const auto& line : stack->TrapLines()) {
      if (prefix
              ? line == wanted
              : line.size() >= wanted.size() && line.compare(line.size() - wanted.size(), wanted.size(), wanted) == 0) {
        return true;
      }
    }
    return false;
  };
  // One event must arrive in both forms. Their order is not fixed, so both are looked for on each
  // poll.
  EXPECT_TRUE(WaitUntil([&] { return has(v1, true) && has(v2, false); })) << stack->Logs();
}

TEST_F(HxagentxTest, ItRegistersAgainWhenSnmpdRestarts) {
  // Only snmpd goes away; hxagentx keeps running. The new snmpd knows of no registration, so the
  // view can answer only after hxagentx has registered it again.
  stack->StopSnmpd();
  stack->StartSnmpd();
  ASSERT_TRUE(WaitUntil([&] { return stack->ViewAnswers(); })) << stack->Logs();
  const Captured walk = Tool("snmpwalk", {"-v2c", "-c", "public", stack->agent(), kView});
  EXPECT_EQ(Lines(walk.out), ExpectedToolLines());
}

TEST_F(HxagentxTest, TrapsAndCurrentCellsComeBackAfterHxboarddRestartsWithNoRequest) {
  // Makes sure that the event waits are pending in the old daemon, so that the kill breaks waits
  // in progress.
  ASSERT_TRUE(daemon.AwaitEventWaits());
  daemon.Kill();
  daemon.Start();
  SetCounters(daemon, 1);
  // Replaces the 11 that SetCounters gave, so the 77 read at the end can only come from the
  // restarted daemon, not from a value kept from before.
  ASSERT_EQ(daemon.Ctl({"wmi", "set", "HXD6W2K1", "hxKeyOps=77"}).status, 0);
  // The event must not be raised before somebody waits for it. No SNMP request is made up to here,
  // so hxagentx has to find the new daemon unprompted.
  ASSERT_TRUE(daemon.AwaitEventWaits()) << stack->Logs();
  ASSERT_EQ(daemon.Ctl({"event", "1", "2"}).status, 0);
  EXPECT_TRUE(stack->TrapsArrive({BoardTrapLine(kBoard1, 2)})) << stack->Logs();
  const Captured get = Tool("snmpget", {"-v2c", "-c", "public", stack->agent(), kView + ".2.1.3.0"});
  EXPECT_EQ(get.out, kView + ".2.1.3.0 = INTEGER: 77\n");
}

TEST_F(HxagentxTest, TrapsRaisedWhileSnmpdIsAwayArriveWhenItReturns) {
  stack->StopSnmpd();
  ASSERT_EQ(daemon.Ctl({"event", "1", "2"}).status, 0);
  ASSERT_EQ(daemon.Ctl({"event", "2", "3"}).status, 0);
  // hxagentx says that they wait.
  EXPECT_TRUE(WaitUntil([&] { return stack->Logs().find("traps wait for snmpd") != std::string::npos; },
                        std::chrono::seconds(10)))
      << stack->Logs();
  // Started only after the log has said that traps wait, so both were raised with no master there.
  // TrapsArrive then wants exactly these two, in the order raised: a lost, doubled or swapped trap
  // fails.
  stack->StartSnmpd();
  EXPECT_TRUE(stack->TrapsArrive({BoardTrapLine(kBoard1, 2), BoardTrapLine(kBoard2, 3)})) << stack->Logs();
}

TEST_F(HxagentxTest, ASecondHxagentxIsRefusedAndTheFirstKeepsServing) {
  auto second = stack->LaunchHxagentx("second.log");
  // A refusal must end the process. If it stayed and tried again, it could take over the view
  // later.
  ASSERT_TRUE(WaitUntil([&] { return !second->running(); }, std::chrono::seconds(10)))
      << "a refused hxagentx keeps running: " << second->Log();
  EXPECT_EQ(second->status(), 1);
  EXPECT_NE(second->Log().find("snmpd refused to register 1.3.6.1.4.1.28807.4.1: another sub-agent serves it"),
            std::string::npos)
      << second->Log();
  EXPECT_TRUE(stack->ViewAnswers()) << stack->Logs();
  const Captured walk = Tool("snmpwalk", {"-v2c", "-c", "public", stack->agent(), kView});
  EXPECT_EQ(Lines(walk.out), ExpectedToolLines());
}

TEST_F(HxagentxTest, OfTwoHxagentxWaitingForSnmpdTheOneRefusedOnReturnEnds) {
  stack->StopSnmpd();
  auto second = stack->LaunchHxagentx("second.log");
  // Both must be without a master before snmpd returns; otherwise the second might still be
  // starting and the first would register unopposed.
  ASSERT_TRUE(WaitUntil([&] { return second->Log().find("snmpd does not answer") != std::string::npos; }))
      << second->Log();
  stack->StartSnmpd();
  // Both connect again; snmpd registers the view for the first that asks and
  // refuses the other, which ends, while the one registered serves on.
  ASSERT_TRUE(WaitUntil([&] { return stack->ViewAnswers(); })) << stack->Logs() << second->Log();
  // The view answers as soon as one is registered, perhaps before the other has been refused, so
  // the refusal needs a wait of its own.
  ASSERT_TRUE(WaitUntil([&] { return stack->Logs().find("snmpd refused") != std::string::npos || !second->running(); }))
      << stack->Logs() << second->Log();
  // Either may win. If the second still runs, the refusal must be in the first one's log; if not,
  // the second must have ended with status 1 and said why.
  if (second->running()) {
    // The first was refused: the second serves now.
    EXPECT_NE(stack->Logs().find("hxagentx: snmpd refused to register"), std::string::npos);
  } else {
    EXPECT_EQ(second->status(), 1);
    EXPECT_NE(second->Log().find("hxagentx: snmpd refused to register"), std::string::npos) << second->Log();
  }
  EXPECT_TRUE(stack->ViewAnswers()) << stack->Logs() << second->Log();
}

// A driver that does not answer (stopped, swapping, under a debugger) must not cost
// the sub-agent its registration: snmpd drops a sub-agent that misses its AgentX
// timeout. Each request answers, counters reading 0, rows and names kept, and the
// counters are back once the driver answers again.
TEST_F(HxagentxTest, AStoppedDriverReadsZeroCountersAndTheViewStaysRegistered) {
  // Shows that the counter is not 0 before the pause, so that the 0 read later comes from the
  // stopped driver.
  ASSERT_EQ(Tool("snmpget", {"-v2c", "-c", "public", stack->agent(), kView + ".2.1.3.0"}).out,
            kView + ".2.1.3.0 = INTEGER: 11\n");
  daemon.Pause();
  // The tool waits longer than snmpd does for hxagentx: what arrives is what snmpd had.
  const std::vector<std::string> patient = {"-v2c", "-c", "public", "-t", "8", "-r", "0", stack->agent()};
  auto get = [&](const std::string& oid) {
    std::vector<std::string> args = patient;
    args.push_back(oid);
    return Tool("snmpget", args);
  };
  EXPECT_EQ(get(kView + ".2.1.3.0").out, kView + ".2.1.3.0 = INTEGER: 0\n") << stack->Logs();
  EXPECT_EQ(get(kView + ".2.1.2.1").out, kView + ".2.1.2.1 = STRING: \"HX610 in slot 4\"\n") << stack->Logs();
  EXPECT_EQ(get(kView + ".1").out, kView + ".1 = INTEGER: 2\n") << stack->Logs();
  std::vector<std::string> walkArgs = patient;
  walkArgs.push_back(kView);
  const std::vector<std::string> walk = Lines(Tool("snmpwalk", walkArgs).out);
  // The number of lines is checked first, since the loop only judges lines that came and would
  // pass on an empty walk.
  ASSERT_EQ(walk.size(), ExpectedToolLines().size()) << stack->Logs();
  for (const std::string& line : walk) {
    // Index, name and count keep their values; everything else, the status column included, must
    // read 0. The space after ".1" limits that match to the count object itself.
    const bool nameOrIndex =
        line.find(kView + ".2.1.1.") == 0 || line.find(kView + ".2.1.2.") == 0 || line.find(kView + ".1 ") == 0;
    if (!nameOrIndex) {
      EXPECT_NE(line.find("= INTEGER: 0"), std::string::npos) << line;
    }
  }
  daemon.Resume();
  EXPECT_TRUE(WaitUntil([&] { return get(kView + ".2.1.3.0").out == kView + ".2.1.3.0 = INTEGER: 11\n"; },
                        std::chrono::seconds(15)))
      << stack->Logs();
}

// The registration carries the AgentX timeout the answers keep to, as snmpd's
// registry (NET-SNMP-AGENT-MIB::nsModuleTimeout, by context "", view, priority 127)
// shows it.
TEST_F(HxagentxTest, TheViewIsRegisteredWithAOneSecondTimeout) {
  // After the column number come the index parts: 0 for the context's length, 9 for the number of
  // arcs in the view, those arcs (kView brings its own dot), then the priority.
  const std::string timeout = ".1.3.6.1.4.1.8072.1.2.1.1.6.0.9" + kView + ".127";
  EXPECT_EQ(Tool("snmpget", {"-v2c", "-c", "public", stack->agent(), timeout}).out, timeout + " = INTEGER: 1\n")
      << stack->Logs();
}

TEST(HxagentxStartOrder, CellsAnswerWithNoCountReadWhenHxagentxStartsBeforeHxboardd) {
  // The fixture starts the daemon before the stack, so this order needs its own objects, and the
  // daemon stays down until Start.
  TestDaemon daemon(kTwoBoards, /*start=*/false);
  SnmpStack stack;  // its start reads the count: no boards yet
  daemon.Start();
  SetCounters(daemon, 1);
  // The management library found the driver once its event wait is there.
  ASSERT_TRUE(daemon.AwaitEventWaits()) << stack.Logs();
  // Asks for a cell directly. Were the rows found only when the count is requested, this get would
  // still see the empty table from the start.
  const Captured get = stack.Tool("snmpget", {"-On", "-v2c", "-c", "public", stack.agent(), kView + ".2.1.3.0"});
  EXPECT_EQ(get.out, kView + ".2.1.3.0 = INTEGER: 11\n") << stack.Logs();
}

TEST(HxagentxStartOrder, TrapsFlowWhenHxagentxStartsBeforeHxboardd) {
  TestDaemon daemon(kTwoBoards, /*start=*/false);
  SnmpStack stack;
  daemon.Start();
  ASSERT_TRUE(daemon.AwaitEventWaits()) << stack.Logs();
  // Raised only once the waits are there. Board 2 with code 1 must give the trap text of the
  // second board.
  ASSERT_EQ(daemon.Ctl({"event", "2", "1"}).status, 0);
  EXPECT_TRUE(stack.TrapsArrive({BoardTrapLine(kBoard2, 1)})) << stack.Logs();
}

TEST(HxagentxCommandLine, HelpOptionsAndStartFailures) {
  const std::string program = hx::testing::ProgramPath("hxagentx").string();
  const Captured help = Capture({program, "--help"});
  EXPECT_EQ(help.status, 0);
  for (const char* option : {"--agentx-socket", "--foreground", "--ping-interval"}) {
    EXPECT_NE(help.out.find(option), std::string::npos) << option;
  }
  EXPECT_NE(Capture({program, "--no-such-option"}).status, 0);
  // An interval of 0 is refused as an option value, not taken as "no pings".
  EXPECT_NE(Capture({program, "--ping-interval", "0"}).status, 0);

  // In the background, a start that fails is still reported by the command.
  hx::testing::TempDir emptyLibraries;
  // An empty library folder makes the start fail when libhxagent.so is loaded. Without
  // --foreground the command must still pass on that failure, with exit status 1 and the library's
  // name on stderr.
  ScopedEnv libraries("HX_LIB_DIR", emptyLibraries.path().string());
  const Captured start = Capture({program, "--agentx-socket", (emptyLibraries.path() / "agentx").string()});
  EXPECT_EQ(start.status, 1);
  EXPECT_NE(start.err.find("libhxagent.so"), std::string::npos) << start.err;
}

// A master that is not there is told with the system's reason, once, and hxagentx
// serves on, connecting when snmpd comes.
TEST(HxagentxCommandLine, AMasterItCannotReachIsToldWithTheReason) {
  hx::testing::TempDir dir;
  ScopedEnv state("SNMP_PERSISTENT_DIR", (dir.path() / "state").string());
  // The folder "no" is never made, so connecting fails with the system's "No such file or
  // directory", the reason expected in the log.
  const std::string socket = (dir.path() / "no" / "agentx").string();
  Process agent({hx::testing::ProgramPath("hxagentx").string(), "--foreground", "-x", socket}, dir.path() / "log");
  // The missing master must not keep hxagentx from serving. Once this line is logged, the warning
  // has to be there already, as the checks below do not wait.
  ASSERT_TRUE(WaitUntil([&] { return agent.Log().find("hxagentx: serving") != std::string::npos; })) << agent.Log();
  EXPECT_NE(agent.Log().find("hxagentx: snmpd does not answer at its AgentX socket " + socket +
                             " (No such file or directory); trying again every 15 s"),
            std::string::npos)
      << agent.Log();
  EXPECT_EQ(agent.Log().find("Failed to connect"), std::string::npos) << "no warning without a reason:\n"
                                                                      << agent.Log();
}

// With snmpd there, nothing is said about the connection.
TEST_F(HxagentxTest, AReachableMasterIsNotWarnedAbout) {
  // Covers the whole start, as the stack's constructor returns only when its programs are up.
  EXPECT_EQ(stack->Logs().find("does not answer"), std::string::npos) << stack->Logs();
}

}  // namespace
}  // namespace hx::snmpagent::testing
