#pragma once
// What the management library makes of a board's identity and location: its model
// code, its location id, its name and the text of its events.
#include <cstdint>
#include <span>

#include "hx/devaccess/records.hpp"
#include "hx/mgmt/tmx_hx.h"

namespace hx::mgmt {

// Model code (TMX_MODEL_...) of a chip type id; 0 for any id without one.
std::uint32_t ModelCode(std::uint32_t deviceType);

// Bus in the high 16 bits, device (or slot) in the low 16: bus -1 gives 0xFFFF.
std::uint32_t PackLocationId(std::int32_t bus, std::int32_t device);
// The reverse, as the statistics request wants it: the high half sign-extended (so
// 0xFFFF is -1), the low half zero-extended.
devaccess::HxStatsQuery UnpackLocationId(std::uint32_t locationId);

// "HX600 in bus 2 dev 11", "HX610 in slot 4", "unknown device in bus 2 dev 9" into
// name (always terminated, cut to fit).
void FormatBoardName(std::uint32_t model, std::int32_t bus, std::int32_t device, std::span<char> name);
// The name of a board whose location request failed.
inline constexpr const char* kBoardNotFoundName = TMX_NAME_NOT_FOUND;

// "Helixor device in bus 1 dev 14", or "Helixor device in slot 5" when bus is -1.
void FormatEventText(std::int32_t bus, std::int32_t device, std::span<char> text);

}  // namespace hx::mgmt
