/*
 * Lays out the performance object's bytes by putting fields at fixed offsets into spans whose
 * lengths are part of their types. The definition goes through three steps in order: the template
 * with relative titles, one rebase in place, then the size set on each collection's copy. The
 * instances follow it, each with its own counter block for the driver's reply.
 */
#include "board_object.hpp"

#include <algorithm>

namespace hx::perf::hxd6pm {

namespace obj = layout::object;
namespace ctr = layout::counter;
namespace ins = layout::instance;

namespace {

// The title serves as both name and help index; the offset counts from the start of an instance's
// counter block, not of the instance.
struct CounterFields {
  std::uint32_t title;
  std::uint32_t type;
  std::uint32_t offset;
};
constexpr CounterFields kCounters[kCounterCount] = {
    {kKeyOpsTitle, layout::kPerfCounterCounter, kKeyOpsOffset},
    {kKeyErrsTitle, layout::kPerfCounterRawcount, kKeyErrsOffset},
};

// The definitions sit back to back after the header, so CounterAt(kCounterCount) would be 144,
// where the first instance begins.
constexpr std::size_t CounterAt(std::size_t k) { return obj::kSize + k * ctr::kSize; }

}  // namespace

void WriteObjectTemplate(DefinitionBytes out) {
  std::fill(out.begin(), out.end(), std::uint8_t{0});
  layout::Put32(out, obj::kDefinitionLength, kDefinitionLength);
  layout::Put32(out, obj::kHeaderLength, obj::kSize);
  layout::Put32(out, obj::kObjectNameTitleIndex, kObjectTitle);
  layout::Put32(out, obj::kObjectHelpTitleIndex, kObjectTitle);
  layout::Put32(out, obj::kDetailLevel, layout::kPerfDetailNovice);
  layout::Put32(out, obj::kNumCounters, kCounterCount);
  layout::Put32(out, obj::kDefaultCounter, 0);
  layout::Put32(out, obj::kCodePage, 0);  // instance names are UTF-16
  for (std::size_t k = 0; k < kCounterCount; ++k) {
    const auto definition = out.subspan(CounterAt(k), ctr::kSize);
    layout::Put32(definition, ctr::kByteLength, ctr::kSize);
    layout::Put32(definition, ctr::kCounterNameTitleIndex, kCounters[k].title);
    layout::Put32(definition, ctr::kCounterHelpTitleIndex, kCounters[k].title);
    layout::Put32(definition, ctr::kDefaultScale, 0);
    layout::Put32(definition, ctr::kDetailLevel, layout::kPerfDetailNovice);
    layout::Put32(definition, ctr::kCounterType, kCounters[k].type);
    layout::Put32(definition, ctr::kCounterSize, 4);
    layout::Put32(definition, ctr::kCounterOffset, kCounters[k].offset);
  }
}

// Adds in place, so a second run would add the bases twice; SetUpOnce guards against that with
// initDone. With firstCounter 1000 the names 0, 2 and 4 become 1000, 1002 and 1004.
void RebaseTitleIndices(DefinitionBytes definition, std::uint32_t firstCounter, std::uint32_t firstHelp) {
  layout::Add32(definition, obj::kObjectNameTitleIndex, firstCounter);
  layout::Add32(definition, obj::kObjectHelpTitleIndex, firstHelp);
  for (std::size_t k = 0; k < kCounterCount; ++k) {
    layout::Add32(definition, CounterAt(k) + ctr::kCounterNameTitleIndex, firstCounter);
    layout::Add32(definition, CounterAt(k) + ctr::kCounterHelpTitleIndex, firstHelp);
  }
}

std::uint32_t ObjectNameIndex(std::span<const std::uint8_t, kDefinitionLength> definition) {
  return layout::Get32(definition, obj::kObjectNameTitleIndex);
}

void SetObjectSize(DefinitionBytes definition, std::uint32_t boards) {
  layout::Put32(definition, obj::kTotalByteLength, ObjectBytes(boards));
  // The extra instance is "_Total": 9 boards give 10 instances and 144 + 10 * 104 = 1184 bytes.
  layout::Put32(definition, obj::kNumInstances, boards + 1);
}

void WriteInstance(InstanceBytes out, NameSlot name, std::uint32_t nameBytes) {
  layout::Put32(out, ins::kByteLength, kInstanceByteLength);
  layout::Put32(out, ins::kParentObjectTitleIndex, 0);
  layout::Put32(out, ins::kParentObjectInstance, 0);
  layout::Put32(out, ins::kUniqueId, static_cast<std::uint32_t>(layout::kPerfNoUniqueId));
  layout::Put32(out, ins::kNameOffset, ins::kSize);
  // The length comes from the shared block, so it is capped at 32 to keep a reader inside the name
  // slot.
  layout::Put32(out, ins::kNameLength, std::min(nameBytes, kNameSlotBytes));
  std::copy(name.begin(), name.end(), out.begin() + ins::kSize);
  // The counter block starts right after the name slot, at byte 56 of the instance.
  layout::Put32(out, kInstanceByteLength + layout::block::kByteLength, kCounterBlockLength);
}

// The area runs from byte 56 + 8 = 64 to 104, the end of the instance.
std::span<std::uint8_t, devaccess::kHxStatsReplySize> StatsArea(InstanceBytes instance) {
  return instance.subspan<kInstanceByteLength + kStatsOffset, devaccess::kHxStatsReplySize>();
}

}  // namespace hx::perf::hxd6pm
