#pragma once
// The board list: count, model, location and name of boards 1 to 9, as the driver
// reported them at the latest enumeration.
#include <array>
#include <cstdint>
#include <mutex>
#include <span>

#include "hx/devaccess/device.hpp"
#include "hx/mgmt/tmx_hx.h"

namespace hx::mgmt {

struct BoardEntry {
  std::uint32_t model = TMX_MODEL_UNKNOWN;
  std::int32_t bus = -1;
  std::int32_t device = 0;
  std::uint32_t locationId = 0;
  std::array<char, TMX_NAME_SIZE> name{};
};

// Asks the driver about board number n (1-based): identity, then location. A failed
// identity request leaves model 0; a failed location request gives bus -1, device 0
// and the "not found" name.
BoardEntry ReadBoard(const devaccess::DeviceHandle& device, std::uint32_t boardNumber);

class BoardList {
 public:
  // Re-reads the list: the board count (capped at 9), then every board. False, with
  // the count set to 0 and devaccess::LastError() telling why, when the count
  // request fails.
  bool Enumerate(const devaccess::DeviceHandle& device);
  void Clear();

  std::uint32_t count() const;
  // Writes the records of boards 1 to min(out.size(), count), in order; returns how
  // many it wrote.
  std::uint32_t Copy(std::span<TmxPhyHx> out) const;

 private:
  mutable std::mutex mutex_;
  std::uint32_t count_ = 0;
  std::array<BoardEntry, TMX_MAX_BOARDS> boards_{};
};

}  // namespace hx::mgmt
