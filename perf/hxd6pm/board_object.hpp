#pragma once
// The boards' performance object as this library lays it out: the object header and
// two counter definitions (144 bytes), then per instance its definition, a 32-byte
// name slot and a 48-byte counter block that holds the driver's statistics reply.
#include <cstddef>
#include <cstdint>
#include <span>

#include "hx/devaccess/control_codes.hpp"
#include "hx/devaccess/records.hpp"
#include "perf_layout.hpp"

namespace hx::perf::hxd6pm {

inline constexpr std::uint32_t kCounterCount = 2;
inline constexpr std::uint32_t kDefinitionLength = layout::object::kSize + kCounterCount * layout::counter::kSize;

// Instance 0 is "_Total", instances 1 to 9 one per board.
inline constexpr std::uint32_t kMaxInstances = devaccess::kMaxBoards + 1;
inline constexpr std::uint32_t kNameSlotUnits = 16;  // 15 UTF-16 units and the terminator
inline constexpr std::uint32_t kNameSlotBytes = kNameSlotUnits * 2;
inline constexpr std::uint32_t kInstanceByteLength = layout::instance::kSize + kNameSlotBytes;
// The counter block: its length, a word that is not written, the statistics reply.
inline constexpr std::uint32_t kStatsOffset = 8;
inline constexpr std::uint32_t kCounterBlockLength = kStatsOffset + devaccess::kHxStatsReplySize;
inline constexpr std::uint32_t kInstanceSize = kInstanceByteLength + kCounterBlockLength;
// The two counters land on the reply's keyOps and keyErrs words.
inline constexpr std::uint32_t kKeyOpsOffset = kStatsOffset + offsetof(devaccess::HxStatsReply, keyOps);
inline constexpr std::uint32_t kKeyErrsOffset = kStatsOffset + offsetof(devaccess::HxStatsReply, keyErrs);

// Title indices relative to "First Counter" (names) and "First Help" (help texts).
inline constexpr std::uint32_t kObjectTitle = 0;
inline constexpr std::uint32_t kKeyOpsTitle = 2;
inline constexpr std::uint32_t kKeyErrsTitle = 4;

constexpr std::uint32_t ObjectBytes(std::uint32_t boards) { return kDefinitionLength + kInstanceSize * (boards + 1); }

static_assert(kDefinitionLength == 144);
static_assert(kInstanceByteLength == 56 && kCounterBlockLength == 48 && kInstanceSize == 104);
static_assert(kKeyOpsOffset == 24 && kKeyErrsOffset == 32);
static_assert(ObjectBytes(0) == 248 && ObjectBytes(devaccess::kMaxBoards) == 1184);

using DefinitionBytes = std::span<std::uint8_t, kDefinitionLength>;
using InstanceBytes = std::span<std::uint8_t, kInstanceSize>;
using NameSlot = std::span<const std::uint8_t, kNameSlotBytes>;

// The object header and both counter definitions, title indices not yet rebased, and
// TotalByteLength and NumInstances zero (they are set for each collection).
void WriteObjectTemplate(DefinitionBytes out);
// Adds firstCounter to the object's and both counters' name indices and firstHelp to
// their help indices.
void RebaseTitleIndices(DefinitionBytes definition, std::uint32_t firstCounter, std::uint32_t firstHelp);
std::uint32_t ObjectNameIndex(std::span<const std::uint8_t, kDefinitionLength> definition);
// Sets the object's TotalByteLength and NumInstances for an object with `boards` boards.
void SetObjectSize(DefinitionBytes definition, std::uint32_t boards);

// An instance's definition, name and counter block length. The word after the block
// length and the statistics are left as they are.
void WriteInstance(InstanceBytes out, NameSlot name, std::uint32_t nameBytes);
// Where the instance's 40-byte statistics reply goes.
std::span<std::uint8_t, devaccess::kHxStatsReplySize> StatsArea(InstanceBytes instance);

}  // namespace hx::perf::hxd6pm
