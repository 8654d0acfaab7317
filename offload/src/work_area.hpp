#pragma once
// The work area of one derivation: a single allocation of 28 x the modulus's byte
// count, cut into kWorkSlots slots that each hold a number of up to twice the
// modulus's size. Freed when the derivation ends.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "mp_int.hpp"
#include "offload_limits.hpp"

namespace hx::offload {

class WorkArea {
 public:
  // Throws std::bad_alloc when the allocation fails.
  explicit WorkArea(std::size_t modulusBytes) : slotLimbs_(modulusBytes), storage_(kWorkSlots * slotLimbs_) {}

  std::size_t slotLimbs() const { return slotLimbs_; }
  std::span<std::uint16_t> slot(std::size_t index) {
    return std::span<std::uint16_t>(storage_).subspan(index * slotLimbs_, slotLimbs_);
  }
  // Zero over slot `index`.
  MpInt Number(std::size_t index) { return MpInt{0, slot(index).data()}; }
  // The little-endian byte string over slot `index` (an odd byte count gets a top
  // limb holding only the last byte). Throws std::length_error when it does not fit.
  MpInt Load(std::size_t index, std::span<const std::uint8_t> bytes);

 private:
  std::size_t slotLimbs_;
  std::vector<std::uint16_t> storage_;
};

}  // namespace hx::offload
