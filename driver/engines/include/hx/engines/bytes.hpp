#pragma once
// Byte strings at the engines' interface. Numbers travel as little-endian byte
// strings (byte 0 least significant). Results that are numbers come back in
// minimal form: no trailing zero bytes, so zero is the empty vector.
//
// No function of the engines throws: failures, running out of memory included,
// come back as std::nullopt or a failure status.
#include <cstdint>
#include <span>
#include <vector>

namespace hx::engines {

using Bytes = std::vector<std::uint8_t>;
using ByteView = std::span<const std::uint8_t>;

}  // namespace hx::engines
