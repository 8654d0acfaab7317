/*
 * Reads the board list from the driver into a local BoardList and copies it to the shared block in
 * a separate step, so the driver can be asked without holding the shared lock. A request without
 * an answer abandons the whole list, while a refused one still yields a usable entry.
 */
#include "board_setup.hpp"

#include <algorithm>

#include "hx/devaccess/control_codes.hpp"

namespace hx::perf::hxd6pm {

namespace {

// The board's location; empty with LastError() set when the request fails.
std::optional<devaccess::HxLocation> ReadLocation(const devaccess::DeviceHandle& device, std::uint32_t board) {
  devaccess::HxLocation location{};
  if (!devaccess::DeviceIoControl(device, devaccess::IOCTL_HX_GET_LOCATION, &board, sizeof board, &location,
                                  sizeof location))
    return std::nullopt;
  return location;
}

}  // namespace

bool DriverDidNotAnswer(std::uint32_t error) {
  return error == devaccess::kErrorDeviceGone || error == devaccess::kErrorTimeout;
}

std::optional<BoardList> ReadBoardList(const devaccess::DeviceHandle& device) {
  BoardList list;
  std::uint32_t count = 0;
  if (!devaccess::DeviceIoControl(device, devaccess::IOCTL_HX_GET_BOARD_COUNT, nullptr, 0, &count, sizeof count)) {
    if (DriverDidNotAnswer(devaccess::LastError())) return std::nullopt;
    count = 0;
  }
  // The cap keeps the board number a valid index, as the arrays have kMaxBoards + 1 entries: a
  // count of 12 gives 9.
  list.count = std::min(count, devaccess::kMaxBoards);
  list.names[0] = MakeInstanceName(kTotalInstanceName);
  for (std::uint32_t board = 1; board <= list.count; ++board) {
    const auto location = ReadLocation(device, board);
    // LastError() counts only after a failed request, so the missing location is tested first.
    if (!location && DriverDidNotAnswer(devaccess::LastError())) return std::nullopt;
    list.locations[board] =
        location ? devaccess::HxStatsQuery{location->bus, location->device} : devaccess::HxStatsQuery{-1, 0};
    list.names[board] = BoardInstanceName(location);
  }
  return list;
}

// The caller holds the shared lock. All entries are copied, not just the listed ones, so going
// from 5 boards to 3 also clears the names of 4 and 5.
void StoreBoardList(PerfShared& shared, const BoardList& list) {
  shared.boardCount = list.count;
  for (std::uint32_t i = 0; i < kMaxInstances; ++i) {
    const InstanceName& name = list.names[i];
    std::copy(name.slot.begin(), name.slot.end(), shared.instanceName[i]);
    shared.instanceNameBytes[i] = name.bytes;
    shared.boardLocation[i] = list.locations[i];
  }
}

}  // namespace hx::perf::hxd6pm
