#pragma once
// The packet throughput test's constants, shared by all its workers: the cipher key,
// initial vector and authentication key of every request, the data pattern, and the
// expected digest of a 1456-byte packet.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "hx/devaccess/records.hpp"

namespace hx::diag {

// The one packet size whose digest the workers check.
inline constexpr std::uint32_t kCheckedPacketSize = 1456;
// The data area: 1456 bytes for 1456-byte packets, 1024 for every other size.
inline constexpr std::uint32_t kSmallPacketDataLength = 1024;
// Each thread's data area starts on a 64-byte boundary.
inline constexpr std::size_t kPacketDataAlignment = 64;
inline constexpr std::size_t kExpectedDigestBytes = 12;

extern const std::array<std::uint8_t, devaccess::kPacketKeySize> kPacketCipherKey;
extern const std::array<std::uint8_t, devaccess::kPacketIvSize> kPacketIv;
extern const std::array<std::uint8_t, devaccess::kPacketMacKeySize> kPacketAuthKey;
// The first 12 bytes of HMAC-SHA1 (keyed with kPacketAuthKey) over the 3DES-CBC
// encryption (kPacketCipherKey as K1, K2, K3; kPacketIv) of a 1456-byte packet of the
// data pattern.
extern const std::array<std::uint8_t, kExpectedDigestBytes> kPacketExpectedDigest;

// The data pattern: the byte i mod 256 at offset i.
void FillPacketPattern(std::span<std::uint8_t> area);

}  // namespace hx::diag
