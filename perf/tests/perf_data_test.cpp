// Decoding performance data: objects with and without instances, 4- and 8-byte
// counters, several objects in a row, UTF-16 names; and data whose lengths or
// offsets point outside what was returned, which must be refused, not read.
#include "hx/perf/perf_data.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace hx::perf::testing {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Writes v low byte first, so 0x0102 becomes 02 01 00 00. The buffer grows with zeros when the
// word would end past it.
void Put(Bytes& b, std::size_t at, std::uint32_t v) {
  if (b.size() < at + 4) b.resize(at + 4);
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}
void Put64(Bytes& b, std::size_t at, std::uint64_t v) {
  Put(b, at, static_cast<std::uint32_t>(v));
  Put(b, at + 4, static_cast<std::uint32_t>(v >> 32));
}

// Boards() and the tests fill this by position, so the order of the fields matters. The last three
// have defaults, which lets a test give only index, type, size and offset.
struct Counter {
  std::uint32_t nameIndex, type, size, offset;
  std::uint32_t helpIndex = 0;
  std::int32_t defaultScale = 0;
  std::uint32_t detailLevel = 0;
};

// An object as an extension writes it: header, counter definitions, then per instance
// a 24-byte definition, its name (UTF-16 units, terminator added) and a counter block
// of blockLength bytes whose values are set by the caller.
struct ObjectShape {
  std::uint32_t nameIndex = 500;
  std::vector<Counter> counters;
  std::vector<std::u16string> instances;  // empty with noInstances
  bool noInstances = false;
  std::uint32_t blockLength = 24;
  std::function<void(Bytes& block, std::size_t instance)> values;
};

// Lays the object out front to back. With two counters the definitions end at 64 + 2 * 40 = 144,
// which is where the first instance starts; the damage cases below rely on these positions.
Bytes Build(const ObjectShape& shape) {
  Bytes b(64, 0);
  const std::uint32_t definitionLength = 64 + 40 * static_cast<std::uint32_t>(shape.counters.size());
  Put(b, 4, definitionLength);
  Put(b, 8, 64);
  Put(b, 12, shape.nameIndex);
  // The help index is always one above the name index here, so 500 must decode with 501.
  Put(b, 20, shape.nameIndex + 1);
  Put(b, 28, 100);
  Put(b, 32, static_cast<std::uint32_t>(shape.counters.size()));
  // All bits set, -1 as a signed number, says the object has no instances at all; a count of 0
  // would say it could have some but has none now.
  Put(b, 40, shape.noInstances ? 0xFFFFFFFFu : static_cast<std::uint32_t>(shape.instances.size()));
  for (std::size_t k = 0; k < shape.counters.size(); ++k) {
    const std::size_t at = 64 + 40 * k;
    Put(b, at, 40);
    Put(b, at + 4, shape.counters[k].nameIndex);
    Put(b, at + 8, 0xA5A50008);  // the title pointers, which a host must not read
    Put(b, at + 12, shape.counters[k].helpIndex);
    Put(b, at + 16, 0xA5A50016);
    Put(b, at + 20, static_cast<std::uint32_t>(shape.counters[k].defaultScale));
    Put(b, at + 24, shape.counters[k].detailLevel);
    Put(b, at + 28, shape.counters[k].type);
    Put(b, at + 32, shape.counters[k].size);
    Put(b, at + 36, shape.counters[k].offset);
  }
  auto block = [&](std::size_t instance) {
    // The block is built in a buffer of its own because counter offsets count from the start of
    // the block, not of the object.
    Bytes counters(shape.blockLength, 0);
    // The block's own length takes its first four bytes, so a counter value can start at offset 4
    // at the earliest.
    Put(counters, 0, shape.blockLength);
    if (shape.values) shape.values(counters, instance);
    b.insert(b.end(), counters.begin(), counters.end());
  };
  if (shape.noInstances) {
    block(0);
  } else {
    for (std::size_t i = 0; i < shape.instances.size(); ++i) {
      const std::u16string& name = shape.instances[i];
      const std::uint32_t nameBytes = static_cast<std::uint32_t>((name.size() + 1) * 2);
      // For "_Total" this is 7 units with the terminator, 14 bytes, padded to 16, so the
      // definition takes 40 bytes and its counter block follows at firstInstance + 40.
      const std::uint32_t length = 24 + (nameBytes + 7) / 8 * 8;  // names padded to 8 bytes
      Bytes definition(length, 0);
      Put(definition, 0, length);
      Put(definition, 12, 0xFFFFFFFF);
      // The name's offset counts from the start of this definition, and its length includes the
      // terminator but not the padding.
      Put(definition, 16, 24);
      Put(definition, 20, nameBytes);
      for (std::size_t u = 0; u < name.size(); ++u) {
        definition[24 + 2 * u] = static_cast<std::uint8_t>(name[u]);
        definition[25 + 2 * u] = static_cast<std::uint8_t>(name[u] >> 8);
      }
      b.insert(b.end(), definition.begin(), definition.end());
      block(i);
    }
  }
  // The total length is known only now, after the last block has been appended.
  Put(b, 0, static_cast<std::uint32_t>(b.size()));
  return b;
}

// Two counters that fill the 24-byte block exactly: four bytes at offset 8 and eight bytes at 16.
// The 8-byte values are multiples of 2^32, so a decoder that took only their low half would return
// 0.
ObjectShape Boards() {
  ObjectShape shape;
  shape.counters = {{502, 0x10410400, 4, 8, 611, -2, 200}, {504, 0x00010100, 8, 16, 613, 3, 300}};
  // The last name has a letter outside ASCII and a character that needs two UTF-16 units, so
  // conversion unit by unit would not give the expected text.
  shape.instances = {u"_Total", u"bus 2 dev 11", u"caf\u00e9 \U0001F600"};
  shape.values = [](Bytes& block, std::size_t i) {
    Put(block, 8, static_cast<std::uint32_t>(100 + i));
    Put64(block, 16, 0x100000000ull * (i + 1));
  };
  return shape;
}

TEST(PerfData, DecodesCountersInstancesAndNames) {
  const Bytes data = Build(Boards());
  std::string error;
  const auto objects = DecodePerfData(data, 1, &error);
  ASSERT_TRUE(objects) << error;
  ASSERT_EQ(objects->size(), 1u);
  const PerfObject& object = (*objects)[0];
  EXPECT_EQ(object.nameIndex, 500u);
  EXPECT_EQ(object.helpIndex, 501u);
  EXPECT_EQ(object.detailLevel, 100u);
  // Every field of each counter definition, each at its own offset: a field read from
  // its neighbour's place shows (a help index read 4 bytes off made every HELP line of
  // /metrics fall back to the counter's name).
  ASSERT_EQ(object.counters.size(), 2u);
  const Counter written[] = {Boards().counters[0], Boards().counters[1]};
  for (std::size_t k = 0; k < 2; ++k) {
    SCOPED_TRACE("counter " + std::to_string(k));
    const PerfCounter& counter = object.counters[k];
    EXPECT_EQ(counter.nameIndex, written[k].nameIndex);
    EXPECT_EQ(counter.helpIndex, written[k].helpIndex);
    EXPECT_EQ(counter.defaultScale, written[k].defaultScale);
    EXPECT_EQ(counter.detailLevel, written[k].detailLevel);
    EXPECT_EQ(counter.type, written[k].type);
    EXPECT_EQ(counter.size, written[k].size);
    EXPECT_EQ(counter.offset, written[k].offset);
  }
  EXPECT_EQ(object.counters[0].kind(), CounterKind::Rate);
  EXPECT_EQ(object.counters[1].kind(), CounterKind::Raw);
  ASSERT_EQ(object.instances.size(), 3u);
  EXPECT_EQ(object.instances[0].name, "_Total");
  EXPECT_EQ(object.instances[1].name, "bus 2 dev 11");
  EXPECT_EQ(object.instances[2].name, "caf\xc3\xa9 \xf0\x9f\x98\x80");
  // Instance 2 holds 100 + 2 and 3 * 2^32, in the order of the counter definitions.
  EXPECT_EQ(object.instances[2].values, (std::vector<std::uint64_t>{102, 0x300000000ull}));
}

// The second object is found only if the decoder steps over the first by its total length,
// instances and blocks included.
TEST(PerfData, DecodesObjectsInARowAndObjectsWithoutInstances) {
  ObjectShape single;
  single.nameIndex = 700;
  single.noInstances = true;
  single.counters = {{702, 0x00010000, 4, 4}};
  // Four bytes of length and one 4-byte value at offset 4.
  single.blockLength = 8;
  single.values = [](Bytes& block, std::size_t) { Put(block, 4, 77); };
  Bytes data = Build(Boards());
  const Bytes second = Build(single);
  data.insert(data.end(), second.begin(), second.end());
  const auto objects = DecodePerfData(data, 2);
  ASSERT_TRUE(objects);
  ASSERT_EQ(objects->size(), 2u);
  const PerfObject& object = (*objects)[1];
  EXPECT_FALSE(object.hasInstances);
  // Without instances the values still arrive in one entry, so readers of the result need no
  // second path.
  ASSERT_EQ(object.instances.size(), 1u);
  EXPECT_EQ(object.instances[0].values, std::vector<std::uint64_t>{77});
  // No objects in no data is a success with an empty list, not an error.
  EXPECT_TRUE(DecodePerfData({}, 0).value().empty());
}

// Each case breaks a single field of a good object, so a refusal can be traced to the check for
// that field.
TEST(PerfData, RefusesDataThatPointOutsideItself) {
  const Bytes good = Build(Boards());
  const std::size_t firstInstance = 64 + 2 * 40;
  // The counter definitions start at 64 and 104, with the counter's offset 36 bytes in. In a
  // 24-byte block, offset 22 plus 4 bytes ends at 26 and offset 20 plus 8 at 28, both too far.
  // Offset 0xFFFFFFFC plus 4 wraps to 0 in 32 bits and would pass a plain sum. An instance count
  // of 0xFFFFFFFE is -2, and only -1 means no instances.
  const struct {
    const char* what;
    std::function<void(Bytes&)> damage;
  } cases[] = {
      {"total beyond the data", [](Bytes& b) { Put(b, 0, static_cast<std::uint32_t>(b.size() + 1)); }},
      {"definitions beyond the total", [](Bytes& b) { Put(b, 4, static_cast<std::uint32_t>(b.size() + 8)); }},
      {"header shorter than a header", [](Bytes& b) { Put(b, 8, 60); }},
      {"more counters than definitions", [](Bytes& b) { Put(b, 32, 3); }},
      {"counter definition of length 0", [](Bytes& b) { Put(b, 64, 0); }},
      {"counter beyond its block", [](Bytes& b) { Put(b, 64 + 36, 22); }},
      {"8-byte counter at the block's end", [](Bytes& b) { Put(b, 104 + 36, 20); }},
      {"huge counter offset", [](Bytes& b) { Put(b, 64 + 36, 0xFFFFFFFC); }},
      {"more instances than data", [](Bytes& b) { Put(b, 40, 4); }},
      {"huge instance count", [](Bytes& b) { Put(b, 40, 0x7FFFFFFF); }},
      {"negative instance count", [](Bytes& b) { Put(b, 40, 0xFFFFFFFE); }},
      {"instance length below its definition", [&](Bytes& b) { Put(b, firstInstance, 20); }},
      {"instance length beyond the object", [&](Bytes& b) { Put(b, firstInstance, 0x10000); }},
      {"name beyond its instance", [&](Bytes& b) { Put(b, firstInstance + 20, 100); }},
      {"huge name offset", [&](Bytes& b) { Put(b, firstInstance + 16, 0xFFFFFFF0); }},
      {"block length 0", [&](Bytes& b) { Put(b, firstInstance + 40, 0); }},
      {"block beyond the object", [&](Bytes& b) { Put(b, firstInstance + 40, 0x7FFFFFFF); }},
  };
  for (const auto& k : cases) {
    // A fresh copy, so damage does not add up from case to case.
    Bytes bad = good;
    k.damage(bad);
    std::string error;
    EXPECT_FALSE(DecodePerfData(bad, 1, &error)) << k.what;
    EXPECT_FALSE(error.empty()) << k.what;
  }
  // Every shorter piece of a good object, and a second object that is not there.
  for (std::size_t size = 0; size < good.size(); ++size)
    EXPECT_FALSE(DecodePerfData(std::span(good.data(), size), 1)) << "cut to " << size << " bytes";
  // The data holds one whole object but the caller announces two; returning just the first would
  // hide the shortfall.
  EXPECT_FALSE(DecodePerfData(good, 2));
}

// The first three pairs differ only in bit 0x100, which must not change the kind. Types outside
// the known ones have to come out as Unsupported rather than be shown as raw values.
TEST(PerfData, CounterKindsFollowTheType) {
  const struct {
    std::uint32_t type;
    CounterKind kind;
  } cases[] = {{0x10410400, CounterKind::Rate},        {0x10410500, CounterKind::Rate},
               {0x00010000, CounterKind::Raw},         {0x00010100, CounterKind::Raw},
               {0x00000000, CounterKind::Raw},         {0x00000100, CounterKind::Raw},
               {0x20020500, CounterKind::Unsupported}, {0x40030403, CounterKind::Unsupported}};
  for (const auto& k : cases) EXPECT_EQ(KindOf(k.type), k.kind) << std::hex << k.type;
}

}  // namespace
}  // namespace hx::perf::testing
