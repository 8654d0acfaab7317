// The library's pure rules: model codes, location ids, names, event texts, the
// statistics arrangement and the bounds of the callback table.
#include <gtest/gtest.h>

#include <string>

#include "board_naming.hpp"
#include "callback_table.hpp"
#include "statistics.hpp"

namespace hx::mgmt {
namespace {

// The match is on the whole type id, not on a range or its upper digits: 0x0600 gives the HX600
// code, while 0x0601, one higher, gives the unknown code.
TEST(ModelCode, ByChipTypeId) {
  struct Case {
    std::uint32_t deviceType;
    std::uint32_t model;
  };
  for (const Case& c : {Case{0x0600, TMX_MODEL_HX600}, Case{0x0350, TMX_MODEL_HX350}, Case{0x0610, TMX_MODEL_HX610},
                        Case{0x0320, TMX_MODEL_UNKNOWN}, Case{0x0000, TMX_MODEL_UNKNOWN},
                        Case{0x0290, TMX_MODEL_UNKNOWN}, Case{0x0601, TMX_MODEL_UNKNOWN}}) {
    EXPECT_EQ(ModelCode(c.deviceType), c.model) << std::hex << c.deviceType;
  }
}

// The bus takes the upper 16 bits and the device the lower 16, so bus 2, device 11 packs to 0x0002
// followed by 0x000B.
TEST(LocationId, PacksBusHighAndDeviceLow) {
  struct Case {
    std::int32_t bus, device;
    std::uint32_t id;
  };
  for (const Case& c : {Case{2, 11, 0x0002000Bu}, Case{-1, 4, 0xFFFF0004u}, Case{-1, 0, 0xFFFF0000u}, Case{0, 0, 0u},
                        Case{255, 31, 0x00FF001Fu}}) {
    EXPECT_EQ(PackLocationId(c.bus, c.device), c.id) << c.bus << " " << c.device;
    // The signed bus has to survive the round trip: 0xFFFF0004 reads back as bus -1 and device 4,
    // not as bus 65535.
    const auto query = UnpackLocationId(c.id);
    EXPECT_EQ(query.bus, c.bus);
    EXPECT_EQ(query.device, c.device);
  }
  // A device number never spills into the bus half.
  EXPECT_EQ(PackLocationId(1, 0x12345), 0x00012345u);
  // The high half is sign-extended, the low half is not.
  EXPECT_EQ(UnpackLocationId(0x8000FFFFu).bus, -32768);
  EXPECT_EQ(UnpackLocationId(0x8000FFFFu).device, 0xFFFF);
}

// Bus -1 selects the slot wording, with the device number as the slot; bus 0 still counts as a
// bus. A model code without a name, such as 77, falls back to the unknown text.
TEST(BoardName, ModelAndLocationForms) {
  struct Case {
    std::uint32_t model;
    std::int32_t bus, device;
    const char* name;
  };
  for (const Case& c :
       {Case{TMX_MODEL_HX600, 2, 11, "HX600 in bus 2 dev 11"}, Case{TMX_MODEL_HX350, 0, 3, "HX350 in bus 0 dev 3"},
        Case{TMX_MODEL_HX610, -1, 4, "HX610 in slot 4"}, Case{TMX_MODEL_HX600, -1, 1, "HX600 in slot 1"},
        Case{TMX_MODEL_UNKNOWN, 2, 9, "unknown device in bus 2 dev 9"},
        Case{TMX_MODEL_UNKNOWN, -1, 6, "unknown device in slot 6"}, Case{77, 1, 1, "unknown device in bus 1 dev 1"}}) {
    char name[TMX_NAME_SIZE];
    FormatBoardName(c.model, c.bus, c.device, name);
    EXPECT_STREQ(name, c.name);
  }
}

TEST(BoardName, LongestTextFitsAndSmallBuffersStayTerminated) {
  char name[TMX_NAME_SIZE];
  // INT32_MIN prints as eleven characters, so this text takes 22 + 11 + 5 + 11 = 49 characters and
  // a terminator; TMX_NAME_SIZE must stay at 50 or more.
  FormatBoardName(TMX_MODEL_UNKNOWN, INT32_MIN, INT32_MIN, name);
  EXPECT_STREQ(name, "unknown device in bus -2147483648 dev -2147483648");
  // Eight bytes hold seven characters and the terminator, so the text is cut after "HX600 i".
  char small[8];
  FormatBoardName(TMX_MODEL_HX600, 2, 11, small);
  EXPECT_STREQ(small, "HX600 i");
}

TEST(EventText, BusAndSlotForms) {
  char text[TMX_EVENT_TEXT_SIZE];
  FormatEventText(1, 14, text);
  EXPECT_STREQ(text, "Helixor device in bus 1 dev 14");
  FormatEventText(-1, 5, text);
  EXPECT_STREQ(text, "Helixor device in slot 5");
  FormatEventText(3, 7, text);
  EXPECT_STREQ(text, "Helixor device in bus 3 dev 7");
}

TEST(Statistics, DriverCountersRearrangedAndSeventhDropped) {
  devaccess::HxStatsReply reply{};
  reply.blocksEncrypted = 100;
  reply.blocksDecrypted = 101;
  reply.bitsEncrypted = 102;
  reply.bitsDecrypted = 103;
  reply.keyOps = 104;
  reply.cryptoErrs = 105;
  reply.keyErrs = 106;
  reply.unused7 = 107;
  reply.selfTestErrs = 108;
  reply.boardStatus = 109;
  const TmxHxStatistics s = ArrangeStatistics(0xFFFF0004u, reply);
  // Each input value names its source field, so a swapped pair shows up at once: key operations
  // (104) move to word 1, key errors (106) to word 2, and 107 must not appear.
  const std::uint32_t expected[10] = {0xFFFF0004u, 104, 106, 102, 103, 100, 101, 105, 108, 109};
  // Reading the record as an array relies on it being ten adjacent 32-bit words without padding.
  const auto* words = reinterpret_cast<const std::uint32_t*>(&s);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(words[i], expected[i]) << "word " << i;
}

TEST(Statistics, NoDeviceReadsAsZeros) {
  const TmxHxStatistics s = QueryStatistics(nullptr, 0x0002000Bu);
  EXPECT_EQ(s.locationId, 0x0002000Bu);
  const auto* words = reinterpret_cast<const std::uint32_t*>(&s);
  // Word 0 is skipped because it echoes the requested location id.
  for (int i = 1; i < 10; ++i) EXPECT_EQ(words[i], 0u) << "word " << i;
}

std::uint32_t SomeCallback(std::uint32_t, const char*) { return 1; }

TEST(CallbackTable, FiveSlotsAndNothingBeyond) {
  CallbackTable table;
  for (std::uint32_t code = 0; code < TMX_EVENT_CODES; ++code) {
    EXPECT_TRUE(table.Register(code, &SomeCallback));
    EXPECT_EQ(table.Find(code), &SomeCallback);
  }
  // 5 is the first code past the table. The last two values would turn negative in a signed
  // comparison and slip under the upper bound.
  for (std::uint32_t code : {5u, 6u, 0x80000000u, 0xFFFFFFFFu}) {
    EXPECT_FALSE(table.Register(code, &SomeCallback));
    EXPECT_FALSE(table.Unregister(code));
    EXPECT_EQ(table.Find(code), nullptr);
  }
  EXPECT_TRUE(table.Unregister(2));
  EXPECT_TRUE(table.Unregister(2));  // emptying an empty slot is harmless
  EXPECT_EQ(table.Find(2), nullptr);
  // Slots 0, 1, 3 and 4 are still filled here, so the loop below does test Clear.
  table.Clear();
  for (std::uint32_t code = 0; code < TMX_EVENT_CODES; ++code) EXPECT_EQ(table.Find(code), nullptr);
}

}  // namespace
}  // namespace hx::mgmt
