#pragma once
// The packet engine: single packets through 3DES-CBC and HMAC-SHA1, with the
// HMAC key prepared once into a chaining state.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "hx/devaccess/records.hpp"

namespace hx::engines {

// Sizes and operation words of a packet request: the driver records' own.
using devaccess::kPacketIvSize;
using devaccess::kPacketKeySize;
using devaccess::kPacketMacKeySize;
inline constexpr std::size_t kPacketStateSize = devaccess::kPacketMacStateSize;
using devaccess::kPacketDecrypt;  // digest, then decrypt in place
using devaccess::kPacketDigestSize;
using devaccess::kPacketEncrypt;  // encrypt in place, then digest

// The prepared HMAC-SHA1 state: bytes 0-19 the SHA-1 chaining value after the
// block key ^ ipad, bytes 20-39 the one after key ^ opad. Each holds the five
// 32-bit words h0..h4 in order, each word big-endian (the way a SHA-1 digest
// writes them).
using PacketState = std::array<std::uint8_t, kPacketStateSize>;

PacketState PacketSetup(std::span<const std::uint8_t, kPacketMacKeySize> macKey) noexcept;

enum class PacketStatus {
  Ok,
  BadOperation,  // neither 21 nor 22
  BadLength,     // data empty or not a multiple of 8 bytes
  CryptoFailure,
};

// Operation 21: encrypts `data` in place with 3DES-CBC (EDE, K1, K2, K3 = key
// bytes 0-7, 8-15, 16-23) and writes HMAC-SHA1 of the ciphertext, computed from
// `state`, to `digest`. Operation 22: writes that digest of the incoming
// ciphertext, then decrypts in place. The digest is written only on success.
PacketStatus PacketOperation(std::uint32_t operation, std::span<const std::uint8_t, kPacketKeySize> key,
                             std::span<const std::uint8_t, kPacketIvSize> iv,
                             std::span<const std::uint8_t, kPacketStateSize> state, std::span<std::uint8_t> data,
                             std::span<std::uint8_t, kPacketDigestSize> digest) noexcept;

}  // namespace hx::engines
