#pragma once
// The board list: the count, each board's location and the instance names, read from
// the driver through instance 0, and kept in the shared block for every process.
#include <array>
#include <cstdint>
#include <optional>

#include "hx/devaccess/device.hpp"
#include "instance_names.hpp"
#include "perf_shared.hpp"

namespace hx::perf::hxd6pm {

// Whether a call failed because the driver did not answer it (gone, or no answer in
// time), rather than because the driver refused it.
bool DriverDidNotAnswer(std::uint32_t error);

struct BoardList {
  std::uint32_t count = 0;                                         // at most 9
  std::array<InstanceName, kMaxInstances> names;                   // 0 "_Total", 1 to 9 the boards
  std::array<devaccess::HxStatsQuery, kMaxInstances> locations{};  // entry 0 has no board
};

// Empty when the driver does not answer. A refused count gives no board, a count
// above 9 gives 9; a board whose location is refused is named "not found" and located
// at bus -1, device 0.
std::optional<BoardList> ReadBoardList(const devaccess::DeviceHandle& device);
void StoreBoardList(PerfShared& shared, const BoardList& list);

}  // namespace hx::perf::hxd6pm
