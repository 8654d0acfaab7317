#pragma once
// PKCS #1 v1.5 encryption padding (block type 2) of one RSA block, most significant
// byte first: 00 02 PS 00 M, with PS at least eight random non-zero bytes.
#include <cstdint>
#include <optional>
#include <span>

namespace hx::capi::detail {

// Bytes of a block that the padding takes: the message may be this much shorter.
inline constexpr std::size_t kPkcs1Overhead = 11;

// Fills `block` with the padded message; false when the message is too long for it
// or random bytes cannot be had.
bool Pkcs1Type2Pad(std::span<const std::uint8_t> message, std::span<std::uint8_t> block);

// The offset of the message in a padded block, or empty when the padding is not
// type 2. The block's bytes are examined without branching on them.
std::optional<std::size_t> Pkcs1Type2MessageOffset(std::span<const std::uint8_t> block);

}  // namespace hx::capi::detail
