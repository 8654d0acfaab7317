#pragma once
// Instance names: UTF-16 in a fixed 32-byte slot, at most 15 units and the terminator.
// A longer text is cut to 15 units; nothing is ever written past the slot.
#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "board_instance_text.hpp"
#include "board_object.hpp"
#include "hx/devaccess/records.hpp"

namespace hx::perf::hxd6pm {

inline constexpr std::string_view kTotalInstanceName = "_Total";

struct InstanceName {
  std::array<std::uint8_t, kNameSlotBytes> slot{};  // UTF-16LE, zero after the text
  std::uint32_t bytes = 0;                          // (units + 1) * 2
};

InstanceName MakeInstanceName(std::string_view text);
static_assert(kInstanceNameMaxChars == kNameSlotUnits - 1, "a name and its terminator fill the slot");

// BoardInstanceText() in its slot.
InstanceName BoardInstanceName(const std::optional<devaccess::HxLocation>& location);

}  // namespace hx::perf::hxd6pm
