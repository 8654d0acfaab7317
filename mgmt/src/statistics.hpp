#pragma once
// A board's statistics as the library hands them out.
#include <cstdint>

#include "hx/devaccess/device.hpp"
#include "hx/devaccess/records.hpp"
#include "hx/mgmt/tmx_hx.h"

namespace hx::mgmt {

// The driver's ten counters rearranged into the library's record (counter 7 is
// dropped), behind the location id asked for.
TmxHxStatistics ArrangeStatistics(std::uint32_t locationId, const devaccess::HxStatsReply& reply);

// Asks the driver for the board at locationId; a failed request (or no device)
// reads as ten zero counters.
TmxHxStatistics QueryStatistics(const devaccess::DeviceHandle* device, std::uint32_t locationId);

}  // namespace hx::mgmt
