#pragma once
// The board list of the one-time set-up: the count, each board's location and the
// instance names, read from the driver through instance 0.
#include "hx/devaccess/device.hpp"
#include "perf_shared.hpp"

namespace hx::perf::hxd6pm {

// A failed count gives no board, a count above 9 gives 9; a board whose location
// cannot be read is named "not found" and located at bus -1, device 0.
void EnumerateBoards(PerfShared& shared, const devaccess::DeviceHandle& device);

}  // namespace hx::perf::hxd6pm
