#include "board_setup.hpp"

#include <algorithm>

#include "hx/devaccess/control_codes.hpp"
#include "instance_names.hpp"

namespace hx::perf::hxd6pm {

namespace {

void StoreName(PerfShared& shared, std::uint32_t instance, const InstanceName& name) {
  std::copy(name.slot.begin(), name.slot.end(), shared.instanceName[instance]);
  shared.instanceNameBytes[instance] = name.bytes;
}

std::optional<devaccess::HxLocation> ReadLocation(const devaccess::DeviceHandle& device, std::uint32_t board) {
  devaccess::HxLocation location{};
  if (!devaccess::DeviceIoControl(device, devaccess::IOCTL_HX_GET_LOCATION, &board, sizeof board, &location,
                                  sizeof location))
    return std::nullopt;
  return location;
}

}  // namespace

void EnumerateBoards(PerfShared& shared, const devaccess::DeviceHandle& device) {
  std::uint32_t count = 0;
  if (!devaccess::DeviceIoControl(device, devaccess::IOCTL_HX_GET_BOARD_COUNT, nullptr, 0, &count, sizeof count))
    count = 0;
  shared.boardCount = std::min(count, devaccess::kMaxBoards);
  StoreName(shared, 0, MakeInstanceName(kTotalInstanceName));
  for (std::uint32_t board = 1; board <= shared.boardCount; ++board) {
    const auto location = ReadLocation(device, board);
    shared.boardLocation[board] = location ? devaccess::HxStatsQuery{location->bus, location->device}
                                           : devaccess::HxStatsQuery{-1, 0};
    StoreName(shared, board, BoardInstanceName(location));
  }
}

}  // namespace hx::perf::hxd6pm
