/*
 * Cuts an input into equal packets and encrypts, decrypts, authenticates or copies each one on its
 * own. MakePlan turns flags and lengths into a RunPlan or a refusal; the check, the size query and
 * the run itself all go through it, so they agree on what is valid. CryptoRun then hands RunPacket
 * one input slice and one output slice per packet, each starting again from the same initial
 * vector. The first packet that fails ends the run, and no output is returned.
 */
#include "hx/engines/crypto_run.hpp"

#include <openssl/crypto.h>

#include <algorithm>
#include <array>

#include "cbc_cipher.hpp"
#include "hmac_digest.hpp"

namespace hx::engines {

using detail::BlockCipher;
using detail::DigestKind;

namespace {

constexpr std::uint32_t kKnownFlags =
    CRYPTO_ENCODE | CRYPTO_DECODE | CRYPTO_3DES | CRYPTO_DES | CRYPTO_MD5 | CRYPTO_SHA1;

enum class Direction { None, Encode, Decode };

// What a run does and how its packets are laid out.
struct RunPlan {
  Direction direction = Direction::None;
  // Set exactly when direction is not None; RunPacket relies on this when it dereferences the
  // cipher for encoding.
  std::optional<BlockCipher> cipher;
  std::optional<DigestKind> digest;
  std::size_t packets = 0;
  std::size_t inPacketLen = 0;   // input bytes per packet
  std::size_t dataLen = 0;       // bytes per packet that are ciphered or copied
  std::size_t outPacketLen = 0;  // output bytes per packet
  std::size_t digestLen = 0;
};

bool Both(std::uint32_t flags, std::uint32_t a, std::uint32_t b) { return (flags & a) != 0 && (flags & b) != 0; }

// Stops at the first fault, so the plan is complete only when the answer is Ok. Flags are judged
// before the count and the count before lengths: bad flags with zero packets give BadFlags.
CryptoRunStatus MakePlan(std::uint32_t flags, std::size_t inputLen, std::uint32_t packets, RunPlan& plan) {
  if ((flags & ~kKnownFlags) != 0 || Both(flags, CRYPTO_ENCODE, CRYPTO_DECODE) ||
      Both(flags, CRYPTO_3DES, CRYPTO_DES) || Both(flags, CRYPTO_MD5, CRYPTO_SHA1)) {
    return CryptoRunStatus::BadFlags;
  }
  plan.direction = (flags & CRYPTO_ENCODE) != 0   ? Direction::Encode
                   : (flags & CRYPTO_DECODE) != 0 ? Direction::Decode
                                                  : Direction::None;
  if ((flags & CRYPTO_DES) != 0) {
    plan.cipher = BlockCipher::Des;
  } else if ((flags & CRYPTO_3DES) != 0) {
    plan.cipher = BlockCipher::TripleDes;
  }
  // A cipher runs exactly when there is a direction.
  if ((plan.direction == Direction::None) != !plan.cipher.has_value()) {
    return CryptoRunStatus::BadFlags;
  }
  if ((flags & CRYPTO_MD5) != 0) {
    plan.digest = DigestKind::Md5;
  } else if ((flags & CRYPTO_SHA1) != 0) {
    plan.digest = DigestKind::Sha1;
  }

  // Zero is tested first, so neither the remainder nor the division below can divide by it. An
  // empty input passes here and is refused by length further down.
  if (packets == 0 || inputLen % packets != 0) {
    return CryptoRunStatus::BadPacketCount;
  }
  plan.packets = packets;
  plan.inPacketLen = inputLen / packets;
  plan.digestLen = plan.digest ? detail::DigestSize(*plan.digest) : 0;
  if (plan.direction == Direction::Encode) {
    plan.dataLen = plan.inPacketLen;
    plan.outPacketLen = plan.inPacketLen + plan.digestLen;
  } else {
    // Refusing packets no longer than the digest also keeps the subtraction below from wrapping
    // around. With HMAC-SHA1 a 28-byte packet leaves 8 bytes of data, while a 20-byte one is
    // refused.
    if (plan.inPacketLen <= plan.digestLen) {
      return CryptoRunStatus::BadPacketLength;
    }
    plan.dataLen = plan.inPacketLen - plan.digestLen;
    plan.outPacketLen = plan.dataLen;
  }
  // For encoding this is the only test that catches an empty packet.
  if (plan.dataLen == 0 || (plan.cipher && plan.dataLen % detail::kCbcBlockSize != 0)) {
    return CryptoRunStatus::BadPacketLength;
  }
  return CryptoRunStatus::Ok;
}

struct RunKeys {
  std::span<const std::uint8_t, kCryptoIvSize> iv;
  std::span<const std::uint8_t, kCryptoKeySize> key;
  std::span<const std::uint8_t, kCryptoAuthKeySize> authKey;
};

// One packet: `in` is the packet as it arrives, `out` its place in the output.
CryptoRunStatus RunPacket(const RunPlan& plan, const RunKeys& keys, ByteView in, std::span<std::uint8_t> out) {
  // Sized for the longer of the two digests; digestOut narrows it to 16 bytes for MD5 and to none
  // without authentication.
  std::array<std::uint8_t, kSha1DigestSize> digest{};
  const auto digestOut = std::span(digest).first(plan.digestLen);

  if (plan.direction == Direction::Encode) {
    const auto c = out.first(plan.dataLen);
    // The ciphertext goes straight to its place in the output and the digest is taken over it
    // there. With 24 data bytes and HMAC-SHA1, the ciphertext fills bytes 0-23 of the slot and the
    // digest bytes 24-43.
    if (!detail::CbcTransform(*plan.cipher, true, keys.key, keys.iv, in, c)) {
      return CryptoRunStatus::CryptoFailure;
    }
    if (plan.digest) {
      if (!detail::HmacDigest(*plan.digest, keys.authKey, c, digestOut)) {
        return CryptoRunStatus::CryptoFailure;
      }
      std::copy(digestOut.begin(), digestOut.end(), out.begin() + plan.dataLen);
    }
    return CryptoRunStatus::Ok;
  }

  // Decode or no direction: check the digest at the end of the packet first.
  const auto data = in.first(plan.dataLen);
  if (plan.digest) {
    if (!detail::HmacDigest(*plan.digest, keys.authKey, data, digestOut)) {
      return CryptoRunStatus::CryptoFailure;
    }
    // Compared in constant time, so the duration does not tell how many leading bytes matched. A
    // mismatch returns before anything of this packet is decrypted or copied.
    if (CRYPTO_memcmp(digestOut.data(), in.data() + plan.dataLen, plan.digestLen) != 0) {
      return CryptoRunStatus::DigestMismatch;
    }
  }
  if (plan.cipher) {
    return detail::CbcTransform(*plan.cipher, false, keys.key, keys.iv, data, out) ? CryptoRunStatus::Ok
                                                                                   : CryptoRunStatus::CryptoFailure;
  }
  std::copy(data.begin(), data.end(), out.begin());
  return CryptoRunStatus::Ok;
}

}  // namespace

CryptoRunStatus CryptoRunCheck(std::uint32_t flags, std::size_t inputLen, std::uint32_t packets) noexcept {
  RunPlan plan;
  return MakePlan(flags, inputLen, packets, plan);
}

std::optional<std::size_t> CryptoRunOutputSize(std::uint32_t flags, std::size_t inputLen,
                                               std::uint32_t packets) noexcept {
  RunPlan plan;
  if (MakePlan(flags, inputLen, packets, plan) != CryptoRunStatus::Ok) {
    return std::nullopt;
  }
  // Encoding 64 bytes as 2 packets with HMAC-MD5 gives 2 * (32 + 16) = 96.
  return plan.outPacketLen * plan.packets;
}

CryptoRunResult CryptoRun(std::uint32_t flags, std::span<const std::uint8_t, kCryptoIvSize> iv,
                          std::span<const std::uint8_t, kCryptoKeySize> key,
                          std::span<const std::uint8_t, kCryptoAuthKeySize> authKey, ByteView input,
                          std::uint32_t packets) noexcept try {
  RunPlan plan;
  CryptoRunResult result;
  result.status = MakePlan(flags, input.size(), packets, plan);
  if (result.status != CryptoRunStatus::Ok) {
    return result;
  }
  const RunKeys keys{iv, key, authKey};
  Bytes output(plan.outPacketLen * plan.packets);
  for (std::size_t i = 0; i < plan.packets; ++i) {
    const auto in = input.subspan(i * plan.inPacketLen, plan.inPacketLen);
    const auto out = std::span(output).subspan(i * plan.outPacketLen, plan.outPacketLen);
    result.status = RunPacket(plan, keys, in, out);
    if (result.status != CryptoRunStatus::Ok) {
      // Earlier packets may already have left plaintext here, so the buffer is wiped before it is
      // freed; result.output is still empty at this point.
      OPENSSL_cleanse(output.data(), output.size());
      return result;
    }
  }
  result.output = std::move(output);
  return result;
} catch (...) {  // out of memory
  // An exception leaving a noexcept function would end the process, so a failed allocation becomes
  // a status instead.
  return CryptoRunResult{CryptoRunStatus::CryptoFailure, {}};
}

}  // namespace hx::engines
