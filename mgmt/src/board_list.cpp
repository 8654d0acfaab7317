#include "board_list.hpp"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "board_naming.hpp"
#include "hx/devaccess/control_codes.hpp"
#include "hx/devaccess/records.hpp"

namespace hx::mgmt {

using devaccess::DeviceIoControl;

namespace {

// One request of an enumeration; none once one went unanswered.
bool Ask(const devaccess::DeviceHandle& device, std::uint32_t code, void* input, std::uint32_t inputSize, void* output,
         std::uint32_t outputSize, bool& answering) {
  if (!answering) return false;
  if (DeviceIoControl(device, code, input, inputSize, output, outputSize)) return true;
  answering = devaccess::LastError() != devaccess::kErrorTimeout;
  return false;
}

}  // namespace

BoardEntry ReadBoard(const devaccess::DeviceHandle& device, std::uint32_t boardNumber, bool& answering) {
  BoardEntry board;
  std::uint32_t number = boardNumber;
  devaccess::HxDeviceInfo info{};
  if (Ask(device, devaccess::IOCTL_HX_GET_DEVICE_INFO, &number, sizeof number, &info, devaccess::kHxDeviceInfoSize,
          answering)) {
    board.model = ModelCode(info.deviceType);
  }
  number = boardNumber;
  devaccess::HxLocation location{};
  if (Ask(device, devaccess::IOCTL_HX_GET_LOCATION, &number, sizeof number, &location, devaccess::kHxLocationSize,
          answering)) {
    board.bus = location.bus;
    board.device = location.device;
    FormatBoardName(board.model, board.bus, board.device, board.name);
  } else {
    board.bus = -1;
    board.device = 0;
    (void)std::snprintf(board.name.data(), board.name.size(), "%s", kBoardNotFoundName);  // fits the field
  }
  board.locationId = PackLocationId(board.bus, board.device);
  return board;
}

Enumeration BoardList::Enumerate(const devaccess::DeviceHandle& device) {
  bool answering = true;
  std::uint32_t reported = 0;
  if (!Ask(device, devaccess::IOCTL_HX_GET_BOARD_COUNT, nullptr, 0, &reported, sizeof reported, answering)) {
    if (!answering) return Enumeration::NoAnswer;
    Clear();
    return Enumeration::NoDriver;
  }
  const std::uint32_t count = std::min(reported, TMX_MAX_BOARDS);
  std::array<BoardEntry, TMX_MAX_BOARDS> boards{};
  for (std::uint32_t n = 1; n <= count; ++n) boards[n - 1] = ReadBoard(device, n, answering);
  if (!answering) return Enumeration::NoAnswer;

  std::lock_guard lock(mutex_);
  // Entries beyond the new count keep their old values; nobody reads past the count.
  std::copy_n(boards.begin(), count, boards_.begin());
  count_ = count;
  return Enumeration::Read;
}

void BoardList::Clear() {
  std::lock_guard lock(mutex_);
  count_ = 0;
}

std::uint32_t BoardList::count() const {
  std::lock_guard lock(mutex_);
  return count_;
}

std::uint32_t BoardList::Copy(std::span<TmxPhyHx> out) const {
  std::lock_guard lock(mutex_);
  // With room for 4 records and 2 boards listed, 2 are written and the rest of out stays
  // untouched.
  const auto n = static_cast<std::uint32_t>(std::min<std::size_t>(out.size(), count_));
  for (std::uint32_t i = 0; i < n; ++i) {
    const BoardEntry& board = boards_[i];
    out[i].model = board.model;
    out[i].locationId = board.locationId;
    // The name and its terminator; the bytes after it stay as the caller had them.
    const std::size_t length = ::strnlen(board.name.data(), board.name.size() - 1);
    std::memcpy(out[i].name, board.name.data(), length);
    out[i].name[length] = '\0';
  }
  return n;
}

}  // namespace hx::mgmt
