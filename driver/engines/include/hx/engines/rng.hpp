#pragma once
// The board's random number generator.
#include <cstdint>
#include <optional>

#include "hx/engines/bytes.hpp"

namespace hx::engines {

// ceil(bits/8) random bytes (little-endian number of at most `bits` bits: the
// excess high bits of the top byte are cleared). Not minimal: the byte count is
// always ceil(bits/8). bits = 0 gives an empty vector. Fails only when the
// generator does.
std::optional<Bytes> RandomBits(std::uint32_t bits) noexcept;

}  // namespace hx::engines
