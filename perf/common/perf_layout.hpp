#pragma once
// The performance data layout that extensions return and hosts read: the object
// header, counter definitions, instance definitions and counter blocks, as 32-bit
// little-endian records. Every offset and size of that layout is here and only here.
#include <cstddef>
#include <cstdint>
#include <span>

namespace hx::perf::layout {

// The object header (PERF_OBJECT_TYPE).
namespace object {
inline constexpr std::uint32_t kSize = 64;
inline constexpr std::uint32_t kTotalByteLength = 0;
inline constexpr std::uint32_t kDefinitionLength = 4;
inline constexpr std::uint32_t kHeaderLength = 8;
inline constexpr std::uint32_t kObjectNameTitleIndex = 12;
inline constexpr std::uint32_t kObjectNameTitle = 16;
inline constexpr std::uint32_t kObjectHelpTitleIndex = 20;
inline constexpr std::uint32_t kObjectHelpTitle = 24;
inline constexpr std::uint32_t kDetailLevel = 28;
inline constexpr std::uint32_t kNumCounters = 32;
inline constexpr std::uint32_t kDefaultCounter = 36;
inline constexpr std::uint32_t kNumInstances = 40;
inline constexpr std::uint32_t kCodePage = 44;
inline constexpr std::uint32_t kPerfTime = 48;  // 64-bit
inline constexpr std::uint32_t kPerfFreq = 56;  // 64-bit
static_assert(kPerfFreq + 8 == kSize);
}  // namespace object

// A counter definition (PERF_COUNTER_DEFINITION).
namespace counter {
inline constexpr std::uint32_t kSize = 40;
inline constexpr std::uint32_t kByteLength = 0;
inline constexpr std::uint32_t kCounterNameTitleIndex = 4;
inline constexpr std::uint32_t kCounterNameTitle = 8;
inline constexpr std::uint32_t kCounterHelpTitleIndex = 12;
inline constexpr std::uint32_t kCounterHelpTitle = 16;
inline constexpr std::uint32_t kDefaultScale = 20;
inline constexpr std::uint32_t kDetailLevel = 24;
inline constexpr std::uint32_t kCounterType = 28;
inline constexpr std::uint32_t kCounterSize = 32;
inline constexpr std::uint32_t kCounterOffset = 36;
static_assert(kCounterOffset + 4 == kSize);
}  // namespace counter

// An instance definition (PERF_INSTANCE_DEFINITION); its UTF-16 name follows it.
namespace instance {
inline constexpr std::uint32_t kSize = 24;
inline constexpr std::uint32_t kByteLength = 0;
inline constexpr std::uint32_t kParentObjectTitleIndex = 4;
inline constexpr std::uint32_t kParentObjectInstance = 8;
inline constexpr std::uint32_t kUniqueId = 12;
inline constexpr std::uint32_t kNameOffset = 16;
inline constexpr std::uint32_t kNameLength = 20;  // bytes, terminator included
static_assert(kNameLength + 4 == kSize);
}  // namespace instance

// A counter block (PERF_COUNTER_BLOCK): its length, then the counter values.
namespace block {
inline constexpr std::uint32_t kSize = 4;
inline constexpr std::uint32_t kByteLength = 0;
}  // namespace block

// Counter types.
inline constexpr std::uint32_t kPerfCounterCounter = 0x10410400;        // 32-bit count shown as a rate per second
inline constexpr std::uint32_t kPerfCounterBulkCount = 0x10410500;      // 64-bit count shown as a rate per second
inline constexpr std::uint32_t kPerfCounterRawcount = 0x00010000;       // 32-bit current value
inline constexpr std::uint32_t kPerfCounterLargeRawcount = 0x00010100;  // 64-bit current value
inline constexpr std::uint32_t kPerfCounterRawcountHex = 0x00000000;
inline constexpr std::uint32_t kPerfCounterLargeRawcountHex = 0x00000100;

inline constexpr std::uint32_t kPerfDetailNovice = 100;
inline constexpr std::int32_t kPerfNoUniqueId = -1;
inline constexpr std::int32_t kPerfNoInstances = -1;  // NumInstances of an object without instances

// Little-endian field access. The caller checks that offset + width lies inside bytes.
inline void Put32(std::span<std::uint8_t> bytes, std::size_t offset, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes[offset + i] = static_cast<std::uint8_t>(value >> (8 * i));
}
inline void Put64(std::span<std::uint8_t> bytes, std::size_t offset, std::uint64_t value) {
  for (int i = 0; i < 8; ++i) bytes[offset + i] = static_cast<std::uint8_t>(value >> (8 * i));
}
inline std::uint32_t Get32(std::span<const std::uint8_t> bytes, std::size_t offset) {
  std::uint32_t value = 0;
  for (int i = 3; i >= 0; --i) value = (value << 8) | bytes[offset + i];
  return value;
}
inline std::uint64_t Get64(std::span<const std::uint8_t> bytes, std::size_t offset) {
  return Get32(bytes, offset) | (std::uint64_t{Get32(bytes, offset + 4)} << 32);
}
// Adds to a 32-bit field in place (title indices are rebased this way).
inline void Add32(std::span<std::uint8_t> bytes, std::size_t offset, std::uint32_t addend) {
  Put32(bytes, offset, Get32(bytes, offset) + addend);
}

}  // namespace hx::perf::layout
