/*
 * Encrypts or decrypts a packet in place with 3DES-CBC and computes HMAC-SHA1 over its ciphertext.
 * PacketSetup runs first: it turns the MAC key into two SHA-1 chaining values, which
 * PacketOperation then takes as its state in place of the key. The digest is handed back to the
 * caller and not compared here.
 */
#include "hx/engines/packet_engine.hpp"

#include <algorithm>

#include "cbc_cipher.hpp"
#include "sha1_chaining.hpp"

namespace hx::engines {

namespace {

constexpr std::uint8_t kInnerPad = 0x36;
constexpr std::uint8_t kOuterPad = 0x5c;

// HMAC starts each of its two hashes with one block of key XOR pad, so the chaining value after
// that block is all that later packets need of the key.
detail::Sha1Chaining ChainingAfterPaddedKey(std::span<const std::uint8_t, kPacketMacKeySize> macKey, std::uint8_t pad) {
  std::array<std::uint8_t, kPacketMacKeySize> block{};
  std::transform(macKey.begin(), macKey.end(), block.begin(),
                 [pad](std::uint8_t byte) { return static_cast<std::uint8_t>(byte ^ pad); });
  auto chaining = detail::Sha1ChainingAfterBlock(block);
  std::fill(block.begin(), block.end(), 0);
  return chaining;
}

// Splits the state in the order PacketSetup wrote it: inner first, outer right after.
std::array<std::uint8_t, kPacketDigestSize> DigestFromState(std::span<const std::uint8_t, kPacketStateSize> state,
                                                            std::span<const std::uint8_t> data) {
  detail::Sha1Chaining inner{};
  detail::Sha1Chaining outer{};
  std::copy_n(state.begin(), inner.size(), inner.begin());
  std::copy_n(state.begin() + inner.size(), outer.size(), outer.begin());
  return detail::HmacSha1FromChaining(inner, outer, data);
}

}  // namespace

PacketState PacketSetup(std::span<const std::uint8_t, kPacketMacKeySize> macKey) noexcept {
  const auto inner = ChainingAfterPaddedKey(macKey, kInnerPad);
  const auto outer = ChainingAfterPaddedKey(macKey, kOuterPad);
  PacketState state{};
  std::copy(inner.begin(), inner.end(), state.begin());
  std::copy(outer.begin(), outer.end(), state.begin() + inner.size());
  return state;
}

PacketStatus PacketOperation(std::uint32_t operation, std::span<const std::uint8_t, kPacketKeySize> key,
                             std::span<const std::uint8_t, kPacketIvSize> iv,
                             std::span<const std::uint8_t, kPacketStateSize> state, std::span<std::uint8_t> data,
                             std::span<std::uint8_t, kPacketDigestSize> digest) noexcept {
  if (operation != kPacketEncrypt && operation != kPacketDecrypt) {
    return PacketStatus::BadOperation;
  }
  // There is no padding, so only whole blocks pass. Both refusals come before any write, leaving
  // data and digest untouched.
  if (data.empty() || data.size() % detail::kCbcBlockSize != 0) {
    return PacketStatus::BadLength;
  }
  const auto cipher = detail::BlockCipher::TripleDes;
  if (operation == kPacketEncrypt) {
    if (!detail::CbcTransform(cipher, true, key, iv, data, data)) {
      return PacketStatus::CryptoFailure;
    }
    // The transform has overwritten the plaintext, so data is ciphertext by now.
    const auto mac = DigestFromState(state, data);
    std::copy(mac.begin(), mac.end(), digest.begin());
    return PacketStatus::Ok;
  }
  // Digest of the ciphertext as it came in, then decrypt it.
  const auto mac = DigestFromState(state, data);
  if (!detail::CbcTransform(cipher, false, key, iv, data, data)) {
    return PacketStatus::CryptoFailure;
  }
  // The digest is written only after decryption has succeeded.
  std::copy(mac.begin(), mac.end(), digest.begin());
  return PacketStatus::Ok;
}

}  // namespace hx::engines
