#pragma once
// HMAC-SHA1 from prepared chaining values: the key blocks (key ^ ipad and
// key ^ opad) are compressed once, and every later digest starts from the two
// saved SHA-1 states instead of hashing the key again.
#include <array>
#include <cstdint>
#include <span>

#include "hx/engines/bytes.hpp"

namespace hx::engines::detail {

inline constexpr std::size_t kSha1ChainingSize = 20;
inline constexpr std::size_t kSha1BlockSize = 64;

// Five 32-bit words h0..h4, each big-endian.
using Sha1Chaining = std::array<std::uint8_t, kSha1ChainingSize>;

// The SHA-1 state after compressing the one 64-byte block.
Sha1Chaining Sha1ChainingAfterBlock(std::span<const std::uint8_t, kSha1BlockSize> block);

// HMAC-SHA1 of `data` with the inner and outer chaining values of its key.
std::array<std::uint8_t, 20> HmacSha1FromChaining(const Sha1Chaining& inner, const Sha1Chaining& outer, ByteView data);

}  // namespace hx::engines::detail
