// libhxd6pm's collected data, byte for byte: the object header, the two counter
// definitions, and per instance its definition, name slot and counter block, for
// no board, two boards and a driver that reports twelve; the instance names; and the
// room the caller offers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "key_load.hpp"
#include "perf_client.hpp"
#include "test_daemon.hpp"

namespace hx::perf::testing {
namespace {

// SetUp registers these two as the title indices. The object carries its name and help at offset 0
// and the two counters at offsets 2 and 4, so the names come out as 1848, 1850 and 1852 and the
// help texts as 1849, 1851 and 1853.
constexpr std::uint32_t kFirstCounter = 1848;
constexpr std::uint32_t kFirstHelp = 1849;
// Must equal the byte hxd6pm_client fills its buffer with before each collect; any other value
// found in the data was written by the library.
constexpr std::uint8_t kUntouched = 0xCD;

// Each location is one or more TOML lines, such as "bus = 2\ndevice = 11", placed in a board table
// of its own. Without locations a families line stands in, so the configuration is not empty yet
// names no board.
std::string Boards(const std::vector<std::string>& locations) {
  std::string toml;
  for (const std::string& location : locations) toml += "[[board]]\ntype = 0x0600\n" + location + "\n";
  return toml.empty() ? "families = [\"main\"]\n" : toml;
}

// The 32-byte name slot as little-endian UTF-16, zero-padded. Takes ASCII only, since each high
// byte stays zero, and at most 15 characters, so that a terminator still fits.
std::vector<std::uint8_t> Utf16Slot(const std::string& text) {
  std::vector<std::uint8_t> slot(32, 0);
  for (std::size_t i = 0; i < text.size(); ++i) slot[2 * i] = static_cast<std::uint8_t>(text[i]);
  return slot;
}

// The fixed part: object header and counter definitions, checked field by field.
void ExpectDefinitions(const std::vector<std::uint8_t>& data, std::uint32_t total, std::uint32_t instances) {
  // clang-format off
  const std::pair<std::size_t, std::uint32_t> fields[] = {
      // PERF_OBJECT_TYPE
      {0, total}, {4, 144}, {8, 64}, {12, kFirstCounter}, {16, 0}, {20, kFirstHelp}, {24, 0}, {28, 100},
      {32, 2}, {36, 0}, {40, instances}, {44, 0}, {48, 0}, {52, 0}, {56, 0}, {60, 0},
      // key operations: PERF_COUNTER_COUNTER on keyOps
      {64, 40}, {68, kFirstCounter + 2}, {72, 0}, {76, kFirstHelp + 2}, {80, 0}, {84, 0}, {88, 100},
      {92, 0x10410400}, {96, 4}, {100, 24},
      // key errors: PERF_COUNTER_RAWCOUNT on keyErrs
      {104, 40}, {108, kFirstCounter + 4}, {112, 0}, {116, kFirstHelp + 4}, {120, 0}, {124, 0}, {128, 100},
      {132, 0x00010000}, {136, 4}, {140, 32}};
  // clang-format on
  for (const auto& [offset, value] : fields) EXPECT_EQ(U32(data, offset), value) << "at offset " << offset;
}

// Instance i: definition, name slot, block length, the word left alone, the statistics.
void ExpectInstance(const std::vector<std::uint8_t>& data, std::size_t i, const std::string& name,
                    const std::vector<unsigned long>& stats) {
  SCOPED_TRACE("instance " + std::to_string(i) + " \"" + name + "\"");
  // 144 is the 64-byte header plus two 40-byte counter definitions. 104 is a 24-byte instance
  // definition, the 32-byte name slot and a 48-byte counter block, so instance 2 starts at 352.
  const std::size_t at = 144 + 104 * i;
  // The length counts the terminator but not the padding: "_Total" gives 14.
  const std::uint32_t nameBytes = static_cast<std::uint32_t>((name.size() + 1) * 2);
  const std::pair<std::size_t, std::uint32_t> fields[] = {{0, 56},  {4, 0},          {8, 0},  {12, 0xFFFFFFFF},
                                                          {16, 24}, {20, nameBytes}, {56, 48}};
  for (const auto& [offset, value] : fields) EXPECT_EQ(U32(data, at + offset), value) << "at offset " << offset;
  // Comparing the whole slot also proves that the bytes behind the name are zero, not left-over
  // filler.
  EXPECT_EQ(std::vector<std::uint8_t>(data.begin() + at + 24, data.begin() + at + 56), Utf16Slot(name));
  EXPECT_EQ(U32(data, at + 60), 0xCDCDCDCDu) << "the word after the block length is not written";
  // Guards the indexing below. A failure leaves only this helper; the calling test goes on.
  ASSERT_EQ(stats.size(), 10u);
  // The statistics start 8 bytes into the counter block, so word 4 (keyOps) lies at block offset
  // 24 and word 6 (keyErrs) at 32, the offsets the two counter definitions give.
  for (std::size_t word = 0; word < 10; ++word)
    EXPECT_EQ(U32(data, at + 64 + 4 * word), stats[word]) << "statistics word " << word;
}

// The registry and the block are members, so they exist before a test body creates its daemon and
// client and outlive both. Each test brings its own daemon because the board list differs.
class Hxd6pmLayout : public ::testing::Test {
 protected:
  void SetUp() override { RegisterTitleIndices(kFirstCounter, kFirstHelp); }
  hx::testing::TestRegistry registry_;
  PrivatePerfBlock block_;
};

TEST_F(Hxd6pmLayout, NoBoardGivesTheTotalAlone) {
  hx::testing::TestDaemon daemon(Boards({}));
  PerfClient client;
  ASSERT_EQ(client.Open(), 0u);
  const Collected c = client.Collect(4096);
  ASSERT_EQ(c.status, 0u);
  EXPECT_EQ(c.bytes, 248u);
  EXPECT_EQ(c.objects, 1u);
  EXPECT_EQ(c.advanced, 248);
  ExpectDefinitions(c.data, 248, 1);
  ExpectInstance(c.data, 0, "_Total", daemon.Stats("total"));
  // The room of 4096 is far larger than the object, which leaves a tail to check for stray writes.
  for (std::size_t i = 248; i < c.data.size(); ++i)
    ASSERT_EQ(c.data[i], kUntouched) << "written past the object at " << i;
}

TEST_F(Hxd6pmLayout, TwoBoardsCarryTheirStatisticsAndTheTotals) {
  hx::testing::TestDaemon daemon(Boards({"bus = 2\ndevice = 11", "slot = 4"}));
  ASSERT_EQ(SendKeyRequests(7), 7u);
  // Injected only after the first seven requests, so those all succeed and the two errors fall
  // among the next six.
  daemon.Command({"inject", "1", "fail-result", "2"});
  SendKeyRequests(6);
  PerfClient client;
  ASSERT_EQ(client.Open(), 0u);
  // Exactly 144 + 3 * 104, so one more instance would not fit.
  const Collected c = client.Collect(456);
  ASSERT_EQ(c.status, 0u);
  EXPECT_EQ(c.bytes, 456u);
  ExpectDefinitions(c.data, 456, 3);
  // Read after the collection; they still match because no request is sent in between.
  const auto total = daemon.Stats("total"), first = daemon.Stats("main:1"), second = daemon.Stats("main:2");
  ASSERT_EQ(total[4], 11u);  // keyOps: 7 + 4 of the 6 later ones
  ASSERT_EQ(total[6], 2u);   // keyErrs
  ExpectInstance(c.data, 0, "_Total", total);
  ExpectInstance(c.data, 1, "bus 2 dev 11", first);
  ExpectInstance(c.data, 2, "slot 4", second);
}

TEST_F(Hxd6pmLayout, TwelveBoardsAreCutToNine) {
  std::vector<std::string> locations;
  for (int slot = 1; slot <= 12; ++slot) locations.push_back("slot = " + std::to_string(slot));
  hx::testing::TestDaemon daemon(Boards(locations));
  PerfClient client;
  ASSERT_EQ(client.Open(), 0u);
  // Room for the total and nine boards, 144 + 10 * 104. All twelve would need 1496 bytes and be
  // refused.
  const Collected c = client.Collect(1184);
  ASSERT_EQ(c.status, 0u);
  EXPECT_EQ(c.bytes, 1184u);
  ExpectDefinitions(c.data, 1184, 10);
  ExpectInstance(c.data, 0, "_Total", daemon.Stats("total"));
  for (int board = 1; board <= 9; ++board)
    ExpectInstance(c.data, board, "slot " + std::to_string(board), daemon.Stats("main:" + std::to_string(board)));
}

TEST_F(Hxd6pmLayout, InstanceNamesFollowTheLocationAndAreCutToTheirSlot) {
  hx::testing::TestDaemon daemon(Boards({"bus = 2\ndevice = 11", "slot = 4", "bus = 255\ndevice = 31",
                                         "bus = 32767\ndevice = 65535", "slot = 65535", "bus = 0\ndevice = 0"}));
  daemon.Command({"inject", "6", "refuse", "1"});  // board 6's location request fails
  PerfClient client;
  ASSERT_EQ(client.Open(), 0u);
  const Collected c = client.Collect(4096);
  ASSERT_EQ(c.status, 0u);
  ASSERT_EQ(c.bytes, 144u + 7 * 104);
  const struct {
    std::size_t instance;
    // "bus 32767 dev 65535" has 19 characters; the slot keeps 15 and the terminator, hence "bus
    // 32767 dev 6" with a name length of 32.
    std::string name;
  } expected[] = {{0, "_Total"},          {1, "bus 2 dev 11"}, {2, "slot 4"},   {3, "bus 255 dev 31"},
                  {4, "bus 32767 dev 6"}, {5, "slot 65535"},   {6, "not found"}};
  for (const auto& e : expected) {
    SCOPED_TRACE(e.name);
    const std::size_t at = 144 + 104 * e.instance;
    EXPECT_EQ(U32(c.data, at + 20), (e.name.size() + 1) * 2);
    EXPECT_EQ(std::vector<std::uint8_t>(c.data.begin() + at + 24, c.data.begin() + at + 56), Utf16Slot(e.name));
    EXPECT_EQ(U32(c.data, at + 56), 48u) << "the name slot did not overrun the counter block";
  }
  // The board without a location has no statistics either.
  for (std::size_t word = 0; word < 10; ++word) EXPECT_EQ(U32(c.data, 144 + 104 * 6 + 64 + 4 * word), 0u);
}

TEST_F(Hxd6pmLayout, RoomMustHoldTheWholeObject) {
  hx::testing::TestDaemon daemon;
  PerfClient client;
  ASSERT_EQ(client.Open(), 0u);
  // The default daemon's two boards need 456 bytes. One byte less is refused outright with 234
  // (more data), and so is 144, which would hold the header and definitions alone: there is no
  // partial object.
  const struct {
    std::uint32_t room;
    std::uint32_t status, bytes, objects;
  } cases[] = {{456, 0, 456, 1}, {455, 234, 0, 0}, {0, 234, 0, 0}, {144, 234, 0, 0}, {100000, 0, 456, 1}};
  // One client runs all cases in order, so the last also shows that refusals do not spoil a later
  // collection.
  for (const auto& k : cases) {
    SCOPED_TRACE("room " + std::to_string(k.room));
    const Collected c = client.Collect(k.room);
    EXPECT_EQ(c.status, k.status);
    EXPECT_EQ(c.bytes, k.bytes);
    EXPECT_EQ(c.objects, k.objects);
    // On a refusal both are 0: the caller's pointer has not moved.
    EXPECT_EQ(c.advanced, static_cast<long long>(k.bytes));
    if (k.status != 0) {
      for (std::uint8_t b : c.data) ASSERT_EQ(b, kUntouched) << "nothing is written when the room is too small";
    }
  }
}

}  // namespace
}  // namespace hx::perf::testing
