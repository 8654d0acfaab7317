// libtmx_hx.so against a private hxboardd, bound by ordinal as its callers bind it:
// enumeration, names and location ids, statistics, version, and board events from
// fault injection through to the callbacks.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <future>
#include <optional>
#include <string>
#include <vector>

#include "callback_recorder.hpp"
#include "hx/devaccess/control_codes.hpp"
#include "hx/devaccess/device.hpp"
#include "hx/devaccess/device_names.hpp"
#include "loaded_tmx_hx.hpp"
#include "test_daemon.hpp"

namespace hx::mgmt::testing {
namespace {

using hx::testing::TestDaemon;
using recorder::CallbackA;
using recorder::CallbackB;

// Four boards, one of each location form and model kind.
constexpr const char* kFourBoards = R"(
[[board]]
type = 0x0600
family = "main"
bus = 2
device = 11

[[board]]
type = 0x0610
family = "main"
slot = 4

[[board]]
type = 0x0320
family = "main"
bus = 2
device = 9

[[board]]
type = 0x0350
family = "main"
slot = 7
)";

// The device number doubles as the board's position, so a test can derive what it expects from n
// alone: n = 3 is bus 1 dev 3, location id 0x00010003. The closing newline keeps the next
// [[board]] header on a line of its own.
std::string TwelveBoards() {
  std::string toml;
  for (int n = 1; n <= 12; ++n) {
    toml += "[[board]]\ntype = 0x0600\nfamily = \"main\"\nbus = 1\ndevice = " + std::to_string(n) + "\n";
  }
  return toml;
}

// Sends IOCTL_HX_SIMULATE_FAILURE to main-family board n, which raises event 2.
void SimulateFailure(int board) {
  auto handle = devaccess::OpenBoardDevice(devaccess::DeviceName(devaccess::DriverFamily::Main, board));
  // A failed ASSERT returns from this helper only; the calling test goes on and then meets the
  // missing event.
  ASSERT_TRUE(handle.valid());
  // The request has no input or output buffer: the opened device alone says which board fails.
  ASSERT_TRUE(devaccess::DeviceIoControl(handle, devaccess::IOCTL_HX_SIMULATE_FAILURE, nullptr, 0, nullptr, 0));
}

// The record's ten words, for comparisons that print what differs.
std::vector<std::uint32_t> Words(const TmxHxStatistics& s) {
  // Reads the record as consecutive 32-bit words. This holds while it consists of exactly ten such
  // fields without padding; a field added or widened needs the 10 below and the expected lists
  // changed with it.
  const auto* words = reinterpret_cast<const std::uint32_t*>(&s);
  return {words, words + 10};
}

// Asks for the count first and sizes the vector by it. With no boards the vector's data() may be
// null, which GetAllPhy accepts for a count of 0. The checks are EXPECT because ASSERT cannot be
// used in a function that returns a value.
std::vector<TmxPhyHx> AllBoards(const LoadedTmxHx& tmx) {
  std::uint32_t count = 0;
  EXPECT_EQ(tmx.GetNumPhy(&count), 0u);
  std::vector<TmxPhyHx> boards(count);
  EXPECT_EQ(tmx.GetAllPhy(boards.data(), count), 0u);
  return boards;
}

// Sets the counter in the running daemon, through the instance named by the board number: board 2
// is HXD6W2K2. The daemon must be up, and a value set before a restart cannot stand in for one set
// after it.
void SetKeyOps(const TestDaemon& daemon, int board, int keyOps) {
  const auto r = daemon.Ctl({"wmi", "set", "HXD6W2K" + std::to_string(board), "hxKeyOps=" + std::to_string(keyOps)});
  ASSERT_EQ(r.status, 0) << r.output;
}

// The recorder is shared by the tests of this program, so it is emptied on both sides of each one.
// SetUp runs once per test, not once per case of a loop inside it.
class TmxHxTest : public ::testing::Test {
 protected:
  void SetUp() override { recorder::Reset(); }
  void TearDown() override { recorder::Reset(); }
};

TEST_F(TmxHxTest, OrdinalsBindTheExportsOfTheSameNames) {
  // The daemon comes before the library here and in the tests below: loading opens the board
  // device, and destruction in reverse order unloads the library while the daemon object still
  // exists.
  TestDaemon daemon;
  LoadedTmxHx tmx;
  // Listed in ordinal order, since the loop looks up ordinal n at index n - 1: ordinal 3 is
  // TmxGetNumPhyHx at index 2. A new ordinal needs its name here, or the loop reads past the
  // array.
  const char* names[] = {"TmxInitializeHx",    "TmxUninitializeHx",  "TmxGetNumPhyHx",       "TmxGetAllPhyHx",
                         "TmxGetHxStatistics", "TmxRegisterEventHx", "TmxUnRegisterEventHx", "TmxGetVersion"};
  auto* byOrdinal = tmx.library().Function<TmxProcByOrdinalFn>("TmxProcByOrdinal");
  for (std::uint32_t ordinal = 1; ordinal <= TMX_ORDINAL_LAST; ++ordinal) {
    EXPECT_EQ(reinterpret_cast<void*>(byOrdinal(ordinal)), tmx.library().Symbol(names[ordinal - 1])) << ordinal;
  }
  // Below the first ordinal, just past the last, and the largest 32-bit value: a number outside
  // the table gives null.
  EXPECT_EQ(byOrdinal(0), nullptr);
  EXPECT_EQ(byOrdinal(9), nullptr);
  EXPECT_EQ(byOrdinal(0xFFFFFFFFu), nullptr);
}

TEST_F(TmxHxTest, NoDriver) {
  TestDaemon noDaemon({}, /*start=*/false);  // a private, empty device folder
  LoadedTmxHx tmx;
  EXPECT_EQ(tmx.Initialize(), TMX_STATUS_NO_DEVICE);
  // Starts at a value the call would not produce, so the 0 below shows that the count was written
  // and not left alone.
  std::uint32_t count = 77;
  EXPECT_EQ(tmx.GetNumPhy(&count), 0u);
  EXPECT_EQ(count, 0u);
  TmxPhyHx untouched;
  // A byte pattern instead of zeros, so that a record overwritten with zeros would show in the
  // memcmp.
  std::memset(&untouched, 0xA5, sizeof untouched);
  TmxPhyHx board = untouched;
  EXPECT_EQ(tmx.GetAllPhy(&board, 0), 0u);
  EXPECT_EQ(std::memcmp(&board, &untouched, sizeof board), 0);
  TmxHxStatistics stats;
  std::memset(&stats, 0xA5, sizeof stats);
  // The status is 0 even without a driver. The caller gets its own location id back with zero
  // counters, so success does not tell it that the board exists.
  EXPECT_EQ(tmx.GetStatistics(0x0002000Bu, &stats), 0u);
  EXPECT_EQ(stats.locationId, 0x0002000Bu);
  EXPECT_EQ(stats.keyOps, 0u);
  EXPECT_EQ(stats.boardStatus, 0u);
  // The failed initialisation has still started event delivery, which goes on looking for a
  // driver, so it is stopped here like a successful one.
  EXPECT_EQ(tmx.Uninitialize(), 0u);
}

TEST_F(TmxHxTest, VersionNeedsNothingBeforeIt) {
  TestDaemon noDaemon({}, false);
  LoadedTmxHx tmx;
  // Zeros, so the nonzero numbers expected below can only have come from the call.
  std::uint32_t major = 0, minor = 0, build = 0;
  tmx.GetVersion(&major, &minor, &build);
  EXPECT_EQ(major, 1u);
  EXPECT_EQ(minor, 3u);
  EXPECT_EQ(build, 3u);
}

TEST_F(TmxHxTest, TwelveBoardsReadAsNineAndNoMoreRecordsThanBoards) {
  TestDaemon daemon(TwelveBoards());
  LoadedTmxHx tmx;
  std::uint32_t count = 0;
  EXPECT_EQ(tmx.GetNumPhy(&count), 0u);
  EXPECT_EQ(count, 0u);  // before the first initialisation
  ASSERT_EQ(tmx.Initialize(), 0u);
  EXPECT_EQ(tmx.GetNumPhy(&count), 0u);
  EXPECT_EQ(count, 9u);

  // Room for twelve records although nine are expected: a tenth would land inside the vector,
  // where the comparison with the copy finds it, and not beyond its end.
  std::vector<TmxPhyHx> boards(12);
  std::memset(boards.data(), 0xA5, boards.size() * sizeof(TmxPhyHx));
  const std::vector<TmxPhyHx> untouched = boards;
  EXPECT_EQ(tmx.GetAllPhy(boards.data(), 12), 0u);
  for (std::uint32_t n = 1; n <= 9; ++n) {
    EXPECT_EQ(boards[n - 1].model, TMX_MODEL_HX600);
    // The bus is in the upper 16 bits and the device in the lower: bus 1 dev 9 gives 0x00010009.
    EXPECT_EQ(boards[n - 1].locationId, 0x00010000u | n);
    EXPECT_STREQ(boards[n - 1].name, ("HX600 in bus 1 dev " + std::to_string(n)).c_str());
  }
  // Records 10 to 12, at indexes 9 to 11, must still hold the fill pattern.
  EXPECT_EQ(std::memcmp(&boards[9], &untouched[9], 3 * sizeof(TmxPhyHx)), 0) << "records past the count written";
  EXPECT_EQ(tmx.Uninitialize(), 0u);
}

TEST_F(TmxHxTest, ModelsLocationIdsAndNames) {
  TestDaemon daemon(kFourBoards);
  LoadedTmxHx tmx;
  ASSERT_EQ(tmx.Initialize(), 0u);
  struct Expected {
    std::uint32_t model;
    std::uint32_t locationId;
    const char* name;
  };
  // In the order of kFourBoards. A bus board has bus and device in the two halves of its id, so
  // bus 2 dev 11 is 0x0002000B; a slot board has 0xFFFF in the upper half, so slot 4 is
  // 0xFFFF0004. Type 0x0320 has no model here, yet its location is still reported.
  const Expected expected[] = {{TMX_MODEL_HX600, 0x0002000Bu, "HX600 in bus 2 dev 11"},
                               {TMX_MODEL_HX610, 0xFFFF0004u, "HX610 in slot 4"},
                               {TMX_MODEL_UNKNOWN, 0x00020009u, "unknown device in bus 2 dev 9"},
                               {TMX_MODEL_HX350, 0xFFFF0007u, "HX350 in slot 7"}};
  std::vector<TmxPhyHx> boards(4);
  std::memset(boards.data(), 0xA5, boards.size() * sizeof(TmxPhyHx));
  ASSERT_EQ(tmx.GetAllPhy(boards.data(), 4), 0u);
  for (std::size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(expected[i].name);
    EXPECT_EQ(boards[i].model, expected[i].model);
    EXPECT_EQ(boards[i].locationId, expected[i].locationId);
    EXPECT_STREQ(boards[i].name, expected[i].name);
    // The bytes after the terminator are the caller's.
    const std::size_t length = std::strlen(expected[i].name);
    // Starts after the terminator, which the call does write. "HX610 in slot 4" has 15 characters,
    // its terminator is at index 15, and the check runs from index 16.
    for (std::size_t k = length + 1; k < TMX_NAME_SIZE; ++k)
      ASSERT_EQ(static_cast<unsigned char>(boards[i].name[k]), 0xA5);
  }
  tmx.Uninitialize();
}

TEST_F(TmxHxTest, FailedIdentityOrLocationRequests) {
  struct Case {
    const char* refusals;  // the first this many requests to board 1 fail
    std::uint32_t model;
    std::uint32_t locationId;
    const char* name;
  };
  // The identity is asked for before the location. One refusal therefore costs only the model, and
  // the location stays readable; two cost both, leaving the slot form with number 0 and the "not
  // found" text.
  for (const Case& c : {Case{"1", TMX_MODEL_UNKNOWN, 0x0002000Bu, "unknown device in bus 2 dev 11"},
                        Case{"2", TMX_MODEL_UNKNOWN, 0xFFFF0000u, "Helixor device not found"}}) {
    SCOPED_TRACE(c.refusals);
    TestDaemon daemon(kFourBoards);
    LoadedTmxHx tmx;
    // Set before the initialisation, because that is when the requests are made which the refusals
    // have to hit.
    daemon.Command({"inject", "1", "refuse", c.refusals});
    ASSERT_EQ(tmx.Initialize(), 0u);  // one board's failure does not fail the call
    const auto boards = AllBoards(tmx);
    ASSERT_EQ(boards.size(), 4u);
    EXPECT_EQ(boards[0].model, c.model);
    EXPECT_EQ(boards[0].locationId, c.locationId);
    EXPECT_STREQ(boards[0].name, c.name);
    // The refusals belong to board 1, so its neighbour in the list still reads in full.
    EXPECT_STREQ(boards[1].name, "HX610 in slot 4");
    tmx.Uninitialize();
  }
}

TEST_F(TmxHxTest, StatisticsRearrangedForBusAndSlotBoards) {
  TestDaemon daemon(kFourBoards);
  // Distinct values per counter and board, set through the driver's management data.
  for (int board = 1; board <= 2; ++board) {
    const std::string b = std::to_string(board);
    // Each counter value is the board digit followed by the counter's own digit: board 2's
    // hxKeyErrs is "22". A word taken from the wrong counter or the wrong board therefore shows up
    // as a wrong number.
    auto r = daemon.Ctl({"wmi", "set", "HXD6W2K" + b, "hxKeyOps=" + b + "1", "hxKeyErrs=" + b + "2",
                         "hxBitsEncrypted=" + b + "3", "hxBitsDecrypted=" + b + "4", "hxBlocksEncrypted=" + b + "5",
                         "hxBlocksDecrypted=" + b + "6", "hxCryptoErrs=" + b + "7", "hxSelfTestErrs=" + b + "8",
                         "hxBoardStatus=" + std::to_string(board - 1)});  // the driver knows 0 and 1 only
    ASSERT_EQ(r.status, 0) << r.output;
  }
  LoadedTmxHx tmx;
  ASSERT_EQ(tmx.Initialize(), 0u);
  const auto boards = AllBoards(tmx);
  for (int board = 1; board <= 2; ++board) {
    TmxHxStatistics s{};
    ASSERT_EQ(tmx.GetStatistics(boards[board - 1].locationId, &s), 0u);
    // Rebuilds the values set above as numbers: board 2 has base 20, so its first counter is 21
    // and its eighth 28. The board status has no such pattern and is compared as board - 1.
    const std::uint32_t base = 10u * board;
    EXPECT_EQ(Words(s), (std::vector<std::uint32_t>{boards[board - 1].locationId, base + 1, base + 2, base + 3,
                                                    base + 4, base + 5, base + 6, base + 7, base + 8,
                                                    static_cast<std::uint32_t>(board - 1)}))
        << "board " << board;
  }
  // A location id built by the caller works as well as one from the list.
  TmxHxStatistics slot{};
  ASSERT_EQ(tmx.GetStatistics(0xFFFF0004u, &slot), 0u);
  // Slot 4 is board 2, whose first counter was set to "21".
  EXPECT_EQ(slot.keyOps, 21u);
  tmx.Uninitialize();
}

TEST_F(TmxHxTest, RefusedOrUnknownStatisticsReadAsZeros) {
  TestDaemon daemon(kFourBoards);
  // Nonzero values on the board, so the zeros expected below cannot be its real readings.
  ASSERT_EQ(daemon.Ctl({"wmi", "set", "HXD6W2K1", "hxKeyOps=5", "hxBoardStatus=1"}).status, 0);
  LoadedTmxHx tmx;
  ASSERT_EQ(tmx.Initialize(), 0u);
  for (std::uint32_t locationId : {0x0002000Bu /* refused below */, 0x00070007u /* no such board */}) {
    daemon.Command({"inject", "1", "refuse", "1"});
    TmxHxStatistics s;
    // The pattern proves that the call itself clears the record: without that, the nine words
    // after the id would read 0xA5A5A5A5.
    std::memset(&s, 0xA5, sizeof s);
    EXPECT_EQ(tmx.GetStatistics(locationId, &s), 0u);
    EXPECT_EQ(Words(s), (std::vector<std::uint32_t>{locationId, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    // The unknown location may leave the injected refusal unused. It is cleared so that it cannot
    // hit the read after the loop.
    daemon.Command({"inject", "1", "clear"});
  }
  TmxHxStatistics s{};
  tmx.GetStatistics(0x0002000Bu, &s);
  EXPECT_EQ(s.keyOps, 5u);  // the refusal was for one request only
  tmx.Uninitialize();
}

TEST_F(TmxHxTest, NullPointersAreRefused) {
  TestDaemon daemon;
  LoadedTmxHx tmx;
  ASSERT_EQ(tmx.Initialize(), 0u);
  EXPECT_EQ(tmx.GetNumPhy(nullptr), TMX_STATUS_INVALID_PARAMETER);
  EXPECT_EQ(tmx.GetAllPhy(nullptr, 2), TMX_STATUS_INVALID_PARAMETER);
  // A null buffer is accepted when there is no room to fill, which lets a caller pass an empty
  // list.
  EXPECT_EQ(tmx.GetAllPhy(nullptr, 0), 0u);
  EXPECT_EQ(tmx.GetStatistics(0x0002000Bu, nullptr), TMX_STATUS_INVALID_PARAMETER);
  EXPECT_EQ(tmx.RegisterEvent(2, nullptr, nullptr, nullptr), TMX_STATUS_INVALID_PARAMETER);
  // There is no status to compare; the check is that the call returns with null for its three
  // outputs.
  tmx.GetVersion(nullptr, nullptr, nullptr);
  tmx.Uninitialize();
}

TEST_F(TmxHxTest, SimulatedFailuresArriveWithTheirLocationText) {
  TestDaemon daemon(kFourBoards);
  LoadedTmxHx tmx;
  ASSERT_EQ(tmx.Initialize(), 0u);
  std::uint32_t handle = 99;
  ASSERT_EQ(tmx.RegisterEvent(2, &CallbackA, nullptr, &handle), 0u);
  // The handle is the event code itself, which is why UnregisterEvent is later called with plain
  // codes.
  EXPECT_EQ(handle, 2u);
  // One board on a bus and one in a slot, so both forms of the location text pass through the
  // callback, in the order raised.
  SimulateFailure(1);
  SimulateFailure(2);
  EXPECT_EQ(recorder::AwaitCount(2),
            (std::vector<Delivery>{{'A', 2, "Helixor device in bus 2 dev 11"}, {'A', 2, "Helixor device in slot 4"}}));
  EXPECT_EQ(tmx.Uninitialize(), 0u);
}

TEST_F(TmxHxTest, RegistrationRulesAndUnregistration) {
  TestDaemon daemon(kFourBoards);
  LoadedTmxHx tmx;
  ASSERT_EQ(tmx.Initialize(), 0u);
  std::uint32_t handle = 0;
  ASSERT_EQ(tmx.RegisterEvent(2, &CallbackA, nullptr, &handle), 0u);
  ASSERT_EQ(tmx.RegisterEvent(2, &CallbackB, nullptr, &handle), 0u);  // replaces A
  EXPECT_EQ(handle, 2u);
  ASSERT_EQ(tmx.RegisterEvent(3, &CallbackA, nullptr, &handle), 0u);
  EXPECT_EQ(handle, 3u);
  EXPECT_EQ(tmx.UnregisterEvent(3), 0u);
  // Emptying a slot that is already empty succeeds as well.
  EXPECT_EQ(tmx.UnregisterEvent(3), 0u);
  // A marker: the refused registration must leave the caller's handle as it was.
  handle = 99;
  EXPECT_EQ(tmx.RegisterEvent(5, &CallbackA, nullptr, &handle), TMX_STATUS_INVALID_PARAMETER);
  EXPECT_EQ(handle, 99u);
  EXPECT_EQ(tmx.UnregisterEvent(5), TMX_STATUS_INVALID_PARAMETER);
  // Unregistered, never registered, and out-of-range codes from the driver, then one that counts.
  for (const char* code : {"3", "0", "5", "7", "4294967295"}) {
    ASSERT_EQ(daemon.Ctl({"event", "1", code, "--unknown-code"}).status, 0) << code;
  }
  // Raised last on purpose. Events arrive in order, so once this one is recorded as the first
  // call, the codes before it have been dropped.
  ASSERT_EQ(daemon.Ctl({"event", "2", "2"}).status, 0);
  EXPECT_EQ(recorder::AwaitCount(1), (std::vector<Delivery>{{'B', 2, "Helixor device in slot 4"}}));
  tmx.Uninitialize();
  // Counted after the stop, when delivery has ended and a late call can no longer add to it.
  EXPECT_EQ(recorder::Calls().size(), 1u);
}

TEST_F(TmxHxTest, RepeatedInitialiseAndUninitialise) {
  TestDaemon daemon(kFourBoards);
  LoadedTmxHx tmx;
  EXPECT_EQ(tmx.Uninitialize(), 0u);  // nothing running
  std::uint32_t handle = 0;
  ASSERT_EQ(tmx.RegisterEvent(1, &CallbackA, nullptr, &handle), 0u);  // dropped by the first start
  ASSERT_EQ(tmx.Initialize(), 0u);
  ASSERT_EQ(tmx.RegisterEvent(2, &CallbackA, nullptr, &handle), 0u);
  ASSERT_EQ(tmx.Initialize(), 0u);  // re-reads the list, keeps delivery and callbacks
  // Had the registration from before the first start survived, this event would be recorded ahead
  // of event 2 and the comparison would fail.
  ASSERT_EQ(daemon.Ctl({"event", "1", "1"}).status, 0);
  ASSERT_EQ(daemon.Ctl({"event", "1", "2"}).status, 0);
  EXPECT_EQ(recorder::AwaitCount(1), (std::vector<Delivery>{{'A', 2, "Helixor device in bus 2 dev 11"}}));

  EXPECT_EQ(tmx.Uninitialize(), 0u);
  EXPECT_EQ(tmx.Uninitialize(), 0u);
  ASSERT_EQ(daemon.Ctl({"event", "1", "2"}).status, 0);  // nobody listens now
  ASSERT_EQ(tmx.Initialize(), 0u);                       // starts afresh, with an empty table
  ASSERT_EQ(tmx.RegisterEvent(4, &CallbackB, nullptr, &handle), 0u);
  // Code 2 had a callback before the stop but has none in the new table, so only the event with
  // code 4 may arrive.
  ASSERT_EQ(daemon.Ctl({"event", "1", "2"}).status, 0);
  ASSERT_EQ(daemon.Ctl({"event", "2", "4"}).status, 0);
  // The recorder was not reset in between: the first of the two calls is the one from before the
  // stop, hence back().
  EXPECT_EQ(recorder::AwaitCount(2).back(), (Delivery{'B', 4, "Helixor device in slot 4"}));
  EXPECT_EQ(tmx.Uninitialize(), 0u);
  EXPECT_EQ(recorder::Calls().size(), 2u);
}

TEST_F(TmxHxTest, StopCompletesWhenTheDriverEndedTheWait) {
  struct Case {
    const char* what;
    bool kill;  // the driver goes away instead of failing the wait
  };
  for (const Case& c : {Case{"wait failed", false}, Case{"driver gone", true}}) {
    SCOPED_TRACE(c.what);
    TestDaemon daemon(kFourBoards);
    LoadedTmxHx tmx;
    ASSERT_EQ(tmx.Initialize(), 0u);
    if (c.kill) {
      daemon.Kill();
    } else {
      daemon.Command({"inject", "1", "wait-fail"});
    }
    // Nothing above waits for the waiter to notice, so the stop may meet it still in its wait or
    // already between two tries. It has to return in either case.
    EXPECT_EQ(tmx.Uninitialize(), 0u);
  }
}

TEST_F(TmxHxTest, InitialiseFindsARestartedDriverAndItsEvents) {
  TestDaemon daemon(kFourBoards);
  LoadedTmxHx tmx;
  ASSERT_EQ(tmx.Initialize(), 0u);
  std::uint32_t handle = 0;
  ASSERT_EQ(tmx.RegisterEvent(2, &CallbackA, nullptr, &handle), 0u);
  daemon.Stop();
  EXPECT_EQ(tmx.Initialize(), TMX_STATUS_NO_DEVICE);
  daemon.Start();
  ASSERT_EQ(tmx.Initialize(), 0u);  // the board list, and a new wait for events
  EXPECT_EQ(AllBoards(tmx).size(), 4u);
  SimulateFailure(1);
  // The callback was registered before the restart. It is still there because delivery was never
  // stopped: a repeated initialisation keeps the table, and only a start after a stop empties it.
  EXPECT_EQ(recorder::AwaitCount(1), (std::vector<Delivery>{{'A', 2, "Helixor device in bus 2 dev 11"}}));
  EXPECT_EQ(tmx.Uninitialize(), 0u);
}

TEST_F(TmxHxTest, EventsAndStatisticsComeBackAfterTheDriverRestartsWithNoInitialisation) {
  struct Case {
    const char* what;
    bool kill;
  };
  for (const Case& c : {Case{"stopped and started", false}, Case{"killed and started", true}}) {
    SCOPED_TRACE(c.what);
    // Needed per case: a call left over from the first case would satisfy AwaitCount(1) in the
    // second before its own event arrived.
    recorder::Reset();
    TestDaemon daemon(kFourBoards);
    LoadedTmxHx tmx;
    ASSERT_EQ(tmx.Initialize(), 0u);
    std::uint32_t handle = 0;
    ASSERT_EQ(tmx.RegisterEvent(2, &CallbackA, nullptr, &handle), 0u);
    // Makes sure the waiter sits on the old driver before that one ends, so the test covers a wait
    // that is broken off and not one still to be made.
    ASSERT_TRUE(daemon.AwaitEventWaits());
    if (c.kill) {
      daemon.Kill();
    } else {
      daemon.Stop();
    }
    daemon.Start();
    SetKeyOps(daemon, 2, 17);
    TmxHxStatistics s{};
    ASSERT_EQ(tmx.GetStatistics(0xFFFF0004u, &s), 0u);
    EXPECT_EQ(s.keyOps, 17u);  // the new driver's, at the first read
    // The failure is simulated only once the waiter is back; an event raised earlier could find
    // nobody listening and be lost.
    ASSERT_TRUE(daemon.AwaitEventWaits()) << "the waiter did not come back by itself";
    SimulateFailure(1);
    EXPECT_EQ(recorder::AwaitCount(1), (std::vector<Delivery>{{'A', 2, "Helixor device in bus 2 dev 11"}}));
    EXPECT_EQ(tmx.Uninitialize(), 0u);
  }
}

// When the driver goes away, a failed initialisation leaves no board list behind (the
// boards read before are not reported as present), and the list comes back with the
// driver.
TEST_F(TmxHxTest, AFailedInitialisationAfterTheDriverWentAwayReportsNoBoards) {
  struct Case {
    const char* what;
    bool kill;
  };
  for (const Case& c : {Case{"stopped", false}, Case{"killed", true}}) {
    SCOPED_TRACE(c.what);
    TestDaemon daemon(kFourBoards);
    LoadedTmxHx tmx;
    ASSERT_EQ(tmx.Initialize(), 0u);
    ASSERT_EQ(AllBoards(tmx).size(), 4u);

    if (c.kill) {
      daemon.Kill();
    } else {
      daemon.Stop();
    }
    // A driver that is gone empties the list. One that exists but does not answer leaves it in
    // place, which the test with the paused daemon checks.
    EXPECT_EQ(tmx.Initialize(), TMX_STATUS_NO_DEVICE);
    std::uint32_t count = 77;
    EXPECT_EQ(tmx.GetNumPhy(&count), 0u);
    EXPECT_EQ(count, 0u) << "the boards of the driver that went away are still reported";
    TmxPhyHx untouched[4];
    std::memset(untouched, 0xA5, sizeof untouched);
    // Room for the four boards known before, so records written from an outdated list would be
    // seen by the comparison.
    TmxPhyHx boards[4];
    std::memcpy(boards, untouched, sizeof boards);
    EXPECT_EQ(tmx.GetAllPhy(boards, 4), 0u);
    EXPECT_EQ(std::memcmp(boards, untouched, sizeof boards), 0) << "records of absent boards were written";

    daemon.Start();
    ASSERT_EQ(tmx.Initialize(), 0u);
    EXPECT_EQ(AllBoards(tmx).size(), 4u);
    EXPECT_EQ(tmx.Uninitialize(), 0u);
  }
}

TEST_F(TmxHxTest, ADriverThatStartsLateIsFoundAndTheCallbacksRegisteredBeforeAreKept) {
  TestDaemon daemon(kFourBoards, /*start=*/false);
  LoadedTmxHx tmx;
  EXPECT_EQ(tmx.Initialize(), TMX_STATUS_NO_DEVICE);  // what the caller registers after this stays
  std::uint32_t handle = 0;
  ASSERT_EQ(tmx.RegisterEvent(2, &CallbackA, nullptr, &handle), 0u);
  daemon.Start();
  SetKeyOps(daemon, 1, 9);
  TmxHxStatistics s{};
  // Asked before waiting for the event waiter: statistics reach the new driver by themselves,
  // without an initialisation.
  ASSERT_EQ(tmx.GetStatistics(0x0002000Bu, &s), 0u);
  EXPECT_EQ(s.keyOps, 9u);
  // The list read and the simulated failure below both depend on the waiter having found the
  // driver, so this wait must come before them.
  ASSERT_TRUE(daemon.AwaitEventWaits()) << "the waiter did not find the driver";
  // The board list was read when the driver came, with no initialisation.
  EXPECT_EQ(AllBoards(tmx).size(), 4u);
  SimulateFailure(1);
  EXPECT_EQ(recorder::AwaitCount(1), (std::vector<Delivery>{{'A', 2, "Helixor device in bus 2 dev 11"}}));
  // An initialisation now keeps delivery and its callbacks.
  ASSERT_EQ(tmx.Initialize(), 0u);
  SimulateFailure(2);
  EXPECT_EQ(recorder::AwaitCount(2).back(), (Delivery{'A', 2, "Helixor device in slot 4"}));
  EXPECT_EQ(tmx.Uninitialize(), 0u);
}

// A call deadline short enough for tests, for the object's lifetime.
class ShortDeadline {
 public:
  // The environment belongs to the whole process, so only one of these objects should exist at a
  // time. In the tests it is created before the first call it is meant to shorten.
  explicit ShortDeadline(std::chrono::milliseconds deadline) : deadline_(deadline) {
    ::setenv("HX_CALL_TIMEOUT_MS", std::to_string(deadline.count()).c_str(), 1);
  }
  ~ShortDeadline() { ::unsetenv("HX_CALL_TIMEOUT_MS"); }
  // A copy's destructor would remove the variable while the first object still relies on it.
  ShortDeadline(const ShortDeadline&) = delete;
  ShortDeadline& operator=(const ShortDeadline&) = delete;
  std::chrono::milliseconds deadline() const { return deadline_; }

 private:
  std::chrono::milliseconds deadline_;
};

// How long work() took.
template <typename Work>
std::chrono::milliseconds Took(Work&& work) {
  // The steady clock is not moved by changes to the system time, so the measured span can be held
  // against a bound.
  const auto began = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - began);
}

// A driver that does not answer costs an initialisation one call deadline, however
// many requests it would make (the board count, each board's identity and location,
// the event session's connection), whether the library met the driver before the
// stop or not. The bound leaves room for one deadline and scheduling, not two.
// The status is 28, as when the count request fails, but the list read before stays.
TEST_F(TmxHxTest, AStoppedDriverCostsAnInitialisationOneDeadline) {
  for (const bool metBefore : {true, false}) {
    SCOPED_TRACE(metBefore ? "driver met before it stopped" : "driver stopped before the library loaded");
    TestDaemon daemon(kFourBoards);
    const ShortDeadline deadline(std::chrono::milliseconds(500));
    // 500 ms x 8 / 5 is 800 ms: 300 ms of room over one deadline, and still below the 1000 ms that
    // two would take.
    const auto bound = deadline.deadline() * 8 / 5;
    // Optional, so that each case can choose whether the library is loaded before or after the
    // daemon is paused.
    std::optional<LoadedTmxHx> tmx;
    if (metBefore) {
      tmx.emplace();
      ASSERT_EQ(tmx->Initialize(), 0u);
      // The event session has to be up before the pause; otherwise this case would also be one of
      // a first connection to a silent driver.
      ASSERT_TRUE(daemon.AwaitEventWaits());
      daemon.Pause();
    } else {
      daemon.Pause();
      tmx.emplace();
    }
    std::uint32_t status = 0;
    EXPECT_LT(Took([&] { status = tmx->Initialize(); }), bound);
    EXPECT_EQ(status, TMX_STATUS_NO_DEVICE);
    // The list the library had stays: the boards are there, their driver is slow.
    EXPECT_EQ(AllBoards(*tmx).size(), metBefore ? 4u : 0u);
    TmxHxStatistics statistics{};
    // A statistics call is held to the same bound, and what it returns is the record of a refused
    // request: the id and nine zeros.
    EXPECT_LT(Took([&] { tmx->GetStatistics(0x0002000Bu, &statistics); }), bound);
    EXPECT_EQ(Words(statistics), (std::vector<std::uint32_t>{0x0002000Bu, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    daemon.Resume();
    EXPECT_EQ(tmx->Initialize(), 0u);
    EXPECT_EQ(AllBoards(*tmx).size(), 4u);
    EXPECT_EQ(tmx->Uninitialize(), 0u);
  }
}

TEST_F(TmxHxTest, UninitialiseEndsWhileTheDriverIsStalled) {
  TestDaemon daemon(kFourBoards);
  const ShortDeadline deadline(std::chrono::milliseconds(200));
  LoadedTmxHx tmx;
  ASSERT_EQ(tmx.Initialize(), 0u);
  ASSERT_TRUE(daemon.AwaitEventWaits());
  daemon.Pause();
  // Runs on a thread of its own so that a stop that hangs can be timed out and reported without
  // blocking the test here.
  auto stop = std::async(std::launch::async, [&] { return tmx.Uninitialize(); });
  const bool ended = stop.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
  // Resumed before the result is checked: a stop that did hang can then finish, and get() below,
  // which waits for it, can return. For the same reason the check is an EXPECT, which does not
  // leave the test early.
  daemon.Resume();
  EXPECT_TRUE(ended) << "TmxUninitializeHx waits for a stalled driver";
  EXPECT_EQ(stop.get(), 0u);
}

}  // namespace
}  // namespace hx::mgmt::testing
