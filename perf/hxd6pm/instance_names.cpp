/*
 * Builds the fixed UTF-16LE name slots, with their byte lengths, that label the performance
 * instances.
 */
#include "instance_names.hpp"

#include <algorithm>
#include <string>

namespace hx::perf::hxd6pm {

InstanceName MakeInstanceName(std::string_view text) {
  InstanceName name;
  const std::size_t units = std::min<std::size_t>(text.size(), kNameSlotUnits - 1);
  for (std::size_t i = 0; i < units; ++i) {
    name.slot[2 * i] = static_cast<std::uint8_t>(text[i]);  // the texts are ASCII
    name.slot[2 * i + 1] = 0;
  }
  // The terminator counts too, already zero in the slot: "_Total" gives (6 + 1) * 2 = 14, empty
  // text 2.
  name.bytes = static_cast<std::uint32_t>((units + 1) * 2);
  return name;
}

InstanceName BoardInstanceName(const std::optional<devaccess::HxLocation>& location) {
  return MakeInstanceName(BoardInstanceText(location));
}

}  // namespace hx::perf::hxd6pm
