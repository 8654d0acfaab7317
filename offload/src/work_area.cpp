// Loading byte strings into the derivation's work slots.
#include "work_area.hpp"

#include <stdexcept>

namespace hx::offload {

MpInt WorkArea::Load(std::size_t index, std::span<const std::uint8_t> bytes) {
  // An odd count rounds up, so 3 bytes fill 2 limbs. Zero bytes at the high end still count
  // towards the length.
  const std::size_t limbs = (bytes.size() + 1) / 2;
  std::span<std::uint16_t> target = slot(index);
  // Checked before the first write, so a refused value leaves the slot as it was.
  if (limbs > target.size()) throw std::length_error("hxmodex: value longer than its work slot");
  for (std::size_t i = 0; i < limbs; ++i) {
    const std::uint16_t high = 2 * i + 1 < bytes.size() ? bytes[2 * i + 1] : 0;
    target[i] = static_cast<std::uint16_t>(bytes[2 * i] | (high << 8));
  }
  return MpInt{static_cast<std::int32_t>(limbs), target.data()};
}

}  // namespace hx::offload
