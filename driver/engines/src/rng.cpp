/*
 * Returns random bytes holding the requested number of bits, with the unused top bits of the last
 * byte cleared.
 */
#include "hx/engines/rng.hpp"

#include <openssl/rand.h>

#include <limits>

namespace hx::engines {

std::optional<Bytes> RandomBits(std::uint32_t bits) noexcept try {
  const std::size_t byteCount = (static_cast<std::size_t>(bits) + 7) / 8;
  Bytes out(byteCount);
  if (byteCount == 0) {
    return out;
  }
  if (byteCount > static_cast<std::size_t>(std::numeric_limits<int>::max()) ||
      RAND_bytes(out.data(), static_cast<int>(byteCount)) != 1) {
    return std::nullopt;
  }
  // 13 bits take two bytes; the mask 0x1F keeps the low five bits of the second.
  if (bits % 8 != 0) {
    out.back() &= static_cast<std::uint8_t>((1u << (bits % 8)) - 1);
  }
  return out;
} catch (...) {  // out of memory
  return std::nullopt;
}

}  // namespace hx::engines
