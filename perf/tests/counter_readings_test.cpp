// The values a monitor shows: rates of counts between two snapshots (wrapping counts
// included), current values, and instances matched by name between snapshots.
#include <gtest/gtest.h>

#include <cmath>

#include "hx/perf/perf_host.hpp"

namespace hx::perf::testing {
namespace {

using namespace std::chrono_literals;

// The change is taken modulo 2^(8 * size) and divided by the seconds. From 0xFFFFFFF0 to 0x10 in
// four bytes is 0x20, so 32 per second; the 8-byte row also moves by 32, but in half a second,
// which gives 64. The fourth row falls as a 64-bit number, yet its low four bytes are those of the
// second row, so the rate is 32 again.
TEST(CounterReadings, CountRateHandlesWrapsOfEachWidth) {
  const struct {
    std::uint64_t before, after;
    std::uint32_t size;
    double seconds;
    std::optional<double> rate;
  } cases[] = {
      {100, 300, 4, 2.0, 100.0},
      {0xFFFFFFF0, 0x10, 4, 1.0, 32.0},                // a 32-bit count that wrapped
      {0xFFFFFFFFFFFFFFF0ull, 0x10, 8, 0.5, 64.0},     // a 64-bit one
      {0x1FFFFFFF0ull, 0x100000010ull, 4, 1.0, 32.0},  // only the counter's own bytes count
      {5, 5, 4, 1.0, 0.0},
      {5, 6, 4, 0.0, std::nullopt},  // no time passed
      {5, 6, 4, -1.0, std::nullopt},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(std::to_string(k.before) + " -> " + std::to_string(k.after));
    const auto rate = CountRate(k.before, k.after, k.size, k.seconds);
    // Stops the test on a mismatch, so that the dereferences below run with both values present.
    ASSERT_EQ(rate.has_value(), k.rate.has_value());
    if (rate) {
      EXPECT_DOUBLE_EQ(*rate, *k.rate);
    }
  }
}

// One object with two counters: the first value of each instance is a count shown as a rate, the
// second a current value. The wall time stays at its default.
PerfSnapshot Snapshot(std::chrono::steady_clock::time_point time,
                      std::vector<std::pair<std::string, std::vector<std::uint64_t>>> instances) {
  PerfObject object;
  object.nameIndex = 1848;
  object.name = "Helixor Boards";
  object.counters = {{1850, 0, "Key Operations/sec", "", 0x10410400, 4, 24},
                     {1852, 0, "Key Errors", "", 0x00010000, 4, 32}};
  for (auto& [name, values] : instances) object.instances.push_back({name, values});
  return {time, {}, {object}};
}

TEST(CounterReadings, RatesComeFromTheSameInstanceInThePreviousSnapshot) {
  const auto t0 = std::chrono::steady_clock::time_point{} + 10s;
  // Over the two seconds slot 4 goes from 0xFFFFFFFE to 2, a wrapped change of 4 and a rate of 2;
  // _Total gains 20, a rate of 10.
  const PerfSnapshot before = Snapshot(t0, {{"_Total", {10, 1}}, {"slot 4", {0xFFFFFFFE, 0}}, {"gone", {1, 1}}});
  // Instances in another order, one new, one gone.
  const PerfSnapshot after = Snapshot(t0 + 2s, {{"slot 4", {2, 0}}, {"_Total", {30, 3}}, {"new", {50, 7}}});
  const auto readings = ReadCounters(&before, after);
  ASSERT_EQ(readings.size(), 6u);
  // Readings follow the order of the later snapshot, two per instance, and "gone" yields none.
  // "new" has no earlier count, so its rate is empty while its current value is still given.
  const struct {
    const char* instance;
    const char* counter;
    std::optional<double> value;
  } expected[] = {{"slot 4", "Key Operations/sec", 2.0},       {"slot 4", "Key Errors", 0.0},
                  {"_Total", "Key Operations/sec", 10.0},      {"_Total", "Key Errors", 3.0},
                  {"new", "Key Operations/sec", std::nullopt}, {"new", "Key Errors", 7.0}};
  for (std::size_t i = 0; i < readings.size(); ++i) {
    SCOPED_TRACE(CounterPath(readings[i]));
    EXPECT_EQ(readings[i].instance, expected[i].instance);
    EXPECT_EQ(readings[i].counter, expected[i].counter);
    ASSERT_EQ(readings[i].value.has_value(), expected[i].value.has_value());
    if (readings[i].value) {
      EXPECT_DOUBLE_EQ(*readings[i].value, *expected[i].value);
    }
  }
  EXPECT_EQ(CounterPath(readings[2]), "\\Helixor Boards(_Total)\\Key Operations/sec");
}

TEST(CounterReadings, FirstSnapshotHasCurrentValuesButNoRates) {
  const PerfSnapshot only = Snapshot(std::chrono::steady_clock::now(), {{"_Total", {10, 4}}});
  const auto readings = ReadCounters(nullptr, only);
  ASSERT_EQ(readings.size(), 2u);
  EXPECT_FALSE(readings[0].value);
  // The raw count is still reported when no rate can be computed.
  EXPECT_EQ(readings[0].raw, 10u);
  EXPECT_EQ(readings[1].value, 4.0);
}

// Instances that share a name are paired by their order of appearance: the first goes from 0 to 5,
// the second from 100 to 120. Matching by name alone would measure the second against the first's
// 0 and give 120.
TEST(CounterReadings, SameNamedInstancesKeepTheirOwnHistory) {
  const auto t0 = std::chrono::steady_clock::time_point{};
  const PerfSnapshot before = Snapshot(t0, {{"not found", {0, 0}}, {"not found", {100, 0}}});
  const PerfSnapshot after = Snapshot(t0 + 1s, {{"not found", {5, 0}}, {"not found", {120, 0}}});
  const auto readings = ReadCounters(&before, after);
  ASSERT_EQ(readings.size(), 4u);
  EXPECT_EQ(readings[0].value, 5.0);
  // Index 2 is the second instance's rate; each instance takes two readings.
  EXPECT_EQ(readings[2].value, 20.0);
}

}  // namespace
}  // namespace hx::perf::testing
