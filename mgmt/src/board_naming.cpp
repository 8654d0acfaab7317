/*
 * Turns a board's chip type, bus and device numbers into the codes and texts handed to callers.
 * Both text functions choose a pair of printf formats and pass it to one shared formatter, which
 * picks the slot or the bus form. The two location id functions mirror each other, so a change to
 * the bit layout must be made in both.
 */
#include "board_naming.hpp"

#include <cstdio>

#include "hx/devaccess/device_names.hpp"
#include "hx/mgmt/tmx_hx.h"

namespace hx::mgmt {

namespace {

// The two name forms of each model code, slot form first.
struct NameForms {
  const char* slot;
  const char* bus;
};
// FormatBoardName indexes this table by model code, so the rows must stay in the order of the
// TMX_MODEL_ values.
constexpr NameForms kNameForms[] = {
    {"unknown device in slot %d", "unknown device in bus %d dev %d"},  // TMX_MODEL_UNKNOWN
    {"HX600 in slot %d", "HX600 in bus %d dev %d"},                    // TMX_MODEL_HX600
    {"HX350 in slot %d", "HX350 in bus %d dev %d"},                    // TMX_MODEL_HX350
    {"HX610 in slot %d", "HX610 in bus %d dev %d"},                    // TMX_MODEL_HX610
};

void FormatLocation(const NameForms& forms, std::int32_t bus, std::int32_t device, std::span<char> out) {
  if (out.empty()) return;
  if (bus == -1) {
    (void)std::snprintf(out.data(), out.size(), forms.slot, device);  // cut to the caller's field
  } else {
    (void)std::snprintf(out.data(), out.size(), forms.bus, bus, device);
  }
}

}  // namespace

std::uint32_t ModelCode(std::uint32_t deviceType) {
  switch (deviceType) {
    case devaccess::kChipHx600: return TMX_MODEL_HX600;
    case devaccess::kChipHx350: return TMX_MODEL_HX350;
    case devaccess::kChipHx610: return TMX_MODEL_HX610;
    default: return TMX_MODEL_UNKNOWN;
  }
}

std::uint32_t PackLocationId(std::int32_t bus, std::int32_t device) {
  // Bus 2, device 11 gives 0x0002000B. Without the mask on the device, a negative number would set
  // the bus bits too.
  return (static_cast<std::uint32_t>(bus) & 0xFFFFu) << 16 | (static_cast<std::uint32_t>(device) & 0xFFFFu);
}

devaccess::HxStatsQuery UnpackLocationId(std::uint32_t locationId) {
  devaccess::HxStatsQuery query{};
  query.bus = static_cast<std::int16_t>(locationId >> 16);
  query.device = static_cast<std::int32_t>(locationId & 0xFFFFu);
  return query;
}

void FormatBoardName(std::uint32_t model, std::int32_t bus, std::int32_t device, std::span<char> name) {
  const std::size_t forms = sizeof kNameForms / sizeof kNameForms[0];
  // A code past the last row falls back to the unknown forms, so the index stays inside the table.
  FormatLocation(kNameForms[model < forms ? model : TMX_MODEL_UNKNOWN], bus, device, name);
}

void FormatEventText(std::int32_t bus, std::int32_t device, std::span<char> text) {
  static constexpr NameForms kEventForms = {"Helixor device in slot %d", "Helixor device in bus %d dev %d"};
  FormatLocation(kEventForms, bus, device, text);
}

}  // namespace hx::mgmt
