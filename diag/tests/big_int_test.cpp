// BigInt: parsing a test-vector value, printing, copying and comparing, and the areas
// of results.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hx/diag/big_int.hpp"

namespace hx::diag::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

// Checks BigInt from hex text through printing, copying and comparing to the areas that hold
// results. Parsed builds most of the inputs, Area exposes the raw bytes, and a Recorder collects
// log lines, so a case can check both the outcome and what was reported. The expected bytes show
// the storage: least significant byte first, zero-padded to whole four-byte words, with the length
// in bits counted up to the highest set bit.
struct Recorder {
  std::vector<std::string> lines;
  LogSink sink() {
    // The sink refers back to this Recorder, so it must not be called after the Recorder is gone.
    return [this](std::string_view line) { lines.emplace_back(line); };
  }
};

// Copies the whole area, padding included, so that stray bytes above the value's length show up in
// a comparison.
std::vector<std::uint8_t> Area(const BigInt& b) { return {b.data(), b.data() + b.areaBytes}; }

BigInt Parsed(const std::string& text) {
  Recorder log;
  BigInt b;
  // EXPECT rather than ASSERT, because ASSERT cannot be used in a function that returns a value;
  // after a failure the test goes on with b as it is.
  EXPECT_EQ(parse_hex_BigInt(text, b, log.sink()), 0) << text;
  return b;
}

struct ParseCase {
  std::string text;
  std::int32_t bits;
  std::vector<std::uint8_t> area;
};

TEST(BigIntParse, ValuesLandLeastSignificantFirstInWholeWords) {
  // The area follows the length of the text and the bit count follows the value: 0102 is 258,
  // whose highest set bit is bit 8, so 9 bits.
  const ParseCase cases[] = {
      {"0102", 9, {0x02, 0x01, 0x00, 0x00}},
      {"0000", 0, {0x00, 0x00, 0x00, 0x00}},  // zero: no length, a zeroed area
      {"FF", 8, {0xFF, 0x00, 0x00, 0x00}},
      {"ff", 8, {0xFF, 0x00, 0x00, 0x00}},
      {"aBcD", 16, {0xCD, 0xAB, 0x00, 0x00}},
      {"0000000001", 1, {0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}},  // 5 pairs: two words
      {"0123456789", 33, {0x89, 0x67, 0x45, 0x23, 0x01, 0x00, 0x00, 0x00}},
      {" 1", 1, {0x01, 0x00, 0x00, 0x00}},  // a pair's leading white space is skipped
  };
  for (const auto& c : cases) {
    Recorder log;
    BigInt b;
    ASSERT_EQ(parse_hex_BigInt(c.text, b, log.sink()), 0) << c.text;
    EXPECT_EQ(b.bits, c.bits) << c.text;
    EXPECT_EQ(Area(b), c.area) << c.text;
    EXPECT_THAT(log.lines, IsEmpty()) << c.text;
  }
}

TEST(BigIntParse, BadTextIsRefusedWithItsMessagesAndLeavesTheValue) {
  // The second message says MSB while only zero pairs have been read: G1 after 00 is still the
  // MSB, after 01 it is a digit.
  const struct {
    std::string text;
    std::vector<std::string> messages;
  } cases[] = {
      {"ABC", {"Bad integer, odd length!!"}},
      {"", {"Bad integer, zero length!!"}},
      {"G1", {"Error converting hex character G1", "Bad integer, MSB G not hex!!"}},
      {"00G1", {"Error converting hex character G1", "Bad integer, MSB G not hex!!"}},
      {"01G1", {"Error converting hex character G1", "Bad integer, digit G not hex!!"}},
      {"01  ", {"Error converting hex character   ", "Bad integer, digit   not hex!!"}},
      {"-1", {"Error converting hex character -1", "Bad integer, MSB - not hex!!"}},
  };
  for (const auto& c : cases) {
    Recorder log;
    // A known value, 0x0A0B with 12 bits, so that a refused parse that touched it would show.
    BigInt b = Parsed("0A0B");
    EXPECT_EQ(parse_hex_BigInt(c.text, b, log.sink()), -1) << c.text;
    EXPECT_EQ(log.lines, c.messages) << c.text;
    EXPECT_EQ(b.bits, 12) << "unchanged by " << c.text;
    EXPECT_EQ(Area(b), (std::vector<std::uint8_t>{0x0B, 0x0A, 0, 0}));
  }
}

TEST(BigIntParse, ANewValueReplacesTheOldArea) {
  // Ten pairs take three words, 12 bytes; the one-pair value must bring the area down to 4.
  BigInt b = Parsed("0102030405060708090A");
  Recorder log;
  ASSERT_EQ(parse_hex_BigInt("07", b, log.sink()), 0);
  EXPECT_EQ(b.bits, 3);
  EXPECT_EQ(b.areaBytes, 4u);
}

TEST(BigIntPrint, LengthLineThenBytesLeastSignificantFirst) {
  Recorder log;
  print_BigInt(Parsed("0102"), log.sink());
  // Only the bytes that the length covers are printed: 9 bits need two, although the area has
  // four.
  EXPECT_THAT(log.lines, ElementsAre("Printing BigInt, length = 9 bits...", "0201"));
  Recorder zero;
  print_BigInt(Parsed("0000"), zero.sink());
  EXPECT_THAT(zero.lines, IsEmpty()) << "a value of no bytes prints nothing";
  Recorder upper;
  print_BigInt(Parsed("ABCDEF"), upper.sink());
  EXPECT_THAT(upper.lines, ElementsAre("Printing BigInt, length = 24 bits...", "efcdab"));
}

TEST(BigIntCopy, OnlyIntoAnEmptyDestination) {
  Recorder log;
  const BigInt source = Parsed("0102030405");
  BigInt destination;
  ASSERT_EQ(copy_BigInt(source, destination, log.sink()), 0);
  EXPECT_EQ(destination.bits, source.bits);
  EXPECT_EQ(compare_BigInt(destination, source), 0);
  EXPECT_NE(destination.data(), source.data()) << "an area of its own";

  BigInt occupied = Parsed("07");
  EXPECT_EQ(copy_BigInt(source, occupied, log.sink()), 1);
  EXPECT_THAT(log.lines, ElementsAre("Attempt to copy over a BigInt..."));
  EXPECT_EQ(occupied.bits, 3) << "unchanged";

  BigInt fromEmpty;
  EXPECT_EQ(copy_BigInt(BigInt{}, fromEmpty, log.sink()), 0);
  EXPECT_EQ(fromEmpty.data(), nullptr);
}

TEST(BigIntCompare, WordsDecideNotLengths) {
  // Equal words, different lengths: equal.
  BigInt a = Parsed("0102"), b = Parsed("0102");
  // Only the length changes; 32 bits still fit the one word of the area.
  b.bits = 32;
  EXPECT_EQ(compare_BigInt(a, b), 0);
  EXPECT_EQ(compare_BigInt(b, a), 0);
  // The lowest differing word decides the sign.
  const BigInt low = Parsed("0200000001"), high = Parsed("0100000002");
  // The words, lowest first, are 1, 2 for low and 2, 1 for high. 1 is below 2, so the answer is -1
  // although low is the larger number: the sign is not numeric order.
  EXPECT_EQ(compare_BigInt(low, high), -1);
  EXPECT_EQ(compare_BigInt(high, low), 1);
}

TEST(BigIntCompare, AShorterValueDoesNotMatchALongerOneThatEndsLikeIt) {
  // 5 against 2^40 + 5: the first value's one word agrees, the second's upper word
  // does not, whichever comes first.
  const BigInt shortValue = Parsed("05"), longValue = Parsed("010000000005");
  EXPECT_NE(compare_BigInt(shortValue, longValue), 0);
  EXPECT_NE(compare_BigInt(longValue, shortValue), 0);
  // A second area shorter than the first's length reads as zeros past its end.
  BigInt wide = Parsed("05");
  wide.bits = 64;
  EXPECT_EQ(compare_BigInt(wide, Parsed("05")), 0);
}

TEST(BigIntAreas, ResultsHold1024BitsOrTheOperandsLength) {
  Recorder log;
  BigInt r;
  ASSERT_TRUE(init_BigInt(r, 1024, log.sink()));
  EXPECT_EQ(r.bits, 0);
  EXPECT_EQ(r.areaBytes, 128u);
  EXPECT_THAT(Area(r), ElementsAreArray(std::vector<std::uint8_t>(128, 0)));
  // The same object is set up again, and its 128 bytes give way to 8: 33 bits need five bytes,
  // rounded up to two words.
  ASSERT_TRUE(init_BigInt(r, 33, log.sink()));
  EXPECT_EQ(r.areaBytes, 8u) << "whole words";
  EXPECT_EQ(ResultCapacityFor(0), 1024);
  EXPECT_EQ(ResultCapacityFor(1024), 1024);
  // 1024 is the minimum; above it the capacity goes up to a multiple of 32, here 33 * 32 = 1056.
  EXPECT_EQ(ResultCapacityFor(1025), 1056);
  EXPECT_EQ(ResultCapacityFor(2048), 2048);
}

TEST(BigIntAreas, FreeEmptiesEveryElement) {
  std::vector<BigInt> values;
  values.push_back(Parsed("01"));
  values.push_back(Parsed("0203"));
  free_BigInts(values);
  for (const auto& v : values) {
    EXPECT_EQ(v.bits, 0);
    EXPECT_EQ(v.data(), nullptr);
  }
}

}  // namespace
}  // namespace hx::diag::testing
