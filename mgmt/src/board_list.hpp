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

// What an enumeration came to.
enum class Enumeration {
  Read,      // the list is the driver's
  NoDriver,  // no device, or the count request failed: the list is empty
  NoAnswer,  // the driver did not answer a request in time: the list stays as it was
};

// Asks the driver about board number n (1-based): identity, then location. A failed
// identity request leaves model 0; a failed location request gives bus -1, device 0
// and the "not found" name. Once a request has gone unanswered (`answering` false),
// no further one is made: a driver that does not answer costs one deadline, not one
// per request.
BoardEntry ReadBoard(const devaccess::DeviceHandle& device, std::uint32_t boardNumber, bool& answering);

class BoardList {
 public:
  // Re-reads the list: the board count (capped at 9), then every board. When the
  // count request fails, the count is set to 0. When the driver does not answer in
  // time (it is there, but stopped or swamped), the list stays as it was: its boards
  // are still there, and a list read in part would be wrong.
  Enumeration Enumerate(const devaccess::DeviceHandle& device);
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
