#pragma once
// Performance data as a host sees it: objects with their counters and instances,
// decoded from the documented performance data layout that an extension's collect
// entry point returns. The decoder trusts nothing in the data: every length and
// offset is checked against the bytes that were returned.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace hx::perf {

// How a host shows a counter type.
enum class CounterKind {
  Rate,         // a count shown as its change per second (PERF_COUNTER_COUNTER, PERF_COUNTER_BULK_COUNT)
  Raw,          // the current value (PERF_COUNTER_RAWCOUNT, PERF_COUNTER_LARGE_RAWCOUNT and their hex forms)
  Unsupported,  // another type; shown as its raw value
};
CounterKind KindOf(std::uint32_t counterType);

struct PerfCounter {
  std::uint32_t nameIndex = 0;
  std::uint32_t helpIndex = 0;
  std::string name;  // from the registered title texts; empty when none is registered
  std::string help;
  std::uint32_t type = 0;
  std::uint32_t size = 0;    // 4 or 8 bytes
  std::uint32_t offset = 0;  // in the counter block
  std::int32_t defaultScale = 0;
  std::uint32_t detailLevel = 0;
  CounterKind kind() const { return KindOf(type); }
};

struct PerfInstance {
  std::string name;                   // UTF-8; empty for an object without instances
  std::vector<std::uint64_t> values;  // one per counter, in the counters' order
};

struct PerfObject {
  std::uint32_t nameIndex = 0;
  std::uint32_t helpIndex = 0;
  std::string name;
  std::string help;
  std::uint32_t detailLevel = 0;
  std::int32_t defaultCounter = 0;
  bool hasInstances = true;  // false: one unnamed instance holds the object's values
  std::vector<PerfCounter> counters;
  std::vector<PerfInstance> instances;
};

// Decodes `objectCount` objects from what one collection wrote. Empty, with *error
// naming the fault, when the data do not hold what they claim.
std::optional<std::vector<PerfObject>> DecodePerfData(std::span<const std::uint8_t> data, std::uint32_t objectCount,
                                                      std::string* error = nullptr);

}  // namespace hx::perf
