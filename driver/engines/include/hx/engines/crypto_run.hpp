#pragma once
// The crypto run engine: a run of packets through the bulk cipher (DES or 3DES in
// CBC mode) and the authentication engine (HMAC-MD5 or HMAC-SHA1).
//
// The input is cut into `packets` equal packets; each packet is processed on its
// own with the run's key and initial vector:
//   encode: C = CBC encryption of the packet; with authentication the digest of C
//           (HMAC keyed with the whole 64-byte authentication key) is appended;
//   decode: each packet is C followed by its digest (with authentication); the
//           digest is checked over C, then C is decrypted; the output holds the
//           plaintexts without digests;
//   no direction: with authentication the digests are checked and stripped,
//           without it the data are copied.
// DES uses key bytes 0-7; 3DES is EDE with K1, K2, K3 = key bytes 0-7, 8-15,
// 16-23. There is no padding.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "hx/devaccess/records.hpp"
#include "hx/engines/bytes.hpp"

namespace hx::engines {

// Mode flags of a crypto request: the driver records' own.
inline constexpr std::uint32_t CRYPTO_ENCODE = devaccess::HX_CRYPTO_ENCODE;
inline constexpr std::uint32_t CRYPTO_DECODE = devaccess::HX_CRYPTO_DECODE;
inline constexpr std::uint32_t CRYPTO_3DES = devaccess::HX_CRYPTO_3DES;
inline constexpr std::uint32_t CRYPTO_DES = devaccess::HX_CRYPTO_DES;
inline constexpr std::uint32_t CRYPTO_MD5 = devaccess::HX_CRYPTO_MD5;
inline constexpr std::uint32_t CRYPTO_SHA1 = devaccess::HX_CRYPTO_SHA1;

inline constexpr std::size_t kCryptoIvSize = 8;
inline constexpr std::size_t kCryptoKeySize = 24;
inline constexpr std::size_t kCryptoAuthKeySize = 64;
inline constexpr std::size_t kMd5DigestSize = 16;
inline constexpr std::size_t kSha1DigestSize = 20;

enum class CryptoRunStatus {
  Ok,
  // Flags outside the six above, both directions, both ciphers, both digests, a
  // cipher without a direction, or a direction without a cipher.
  BadFlags,
  // Packet count 0, or one that does not divide the input length.
  BadPacketCount,
  // A packet whose data part is empty (the input, or a packet no longer than its
  // digest), or whose data part is not a multiple of 8 bytes when ciphering.
  BadPacketLength,
  // A packet's digest does not match its data.
  DigestMismatch,
  // OpenSSL failed.
  CryptoFailure,
};

struct CryptoRunResult {
  CryptoRunStatus status = CryptoRunStatus::Ok;
  Bytes output;  // empty unless status is Ok
  bool ok() const { return status == CryptoRunStatus::Ok; }
};

// Checks flags, packet count and lengths as CryptoRun does, without running.
CryptoRunStatus CryptoRunCheck(std::uint32_t flags, std::size_t inputLen, std::uint32_t packets) noexcept;

// Output length of a run, so that a caller can check its capacity first;
// nullopt whenever CryptoRunCheck would not answer Ok.
std::optional<std::size_t> CryptoRunOutputSize(std::uint32_t flags, std::size_t inputLen,
                                               std::uint32_t packets) noexcept;

CryptoRunResult CryptoRun(std::uint32_t flags, std::span<const std::uint8_t, kCryptoIvSize> iv,
                          std::span<const std::uint8_t, kCryptoKeySize> key,
                          std::span<const std::uint8_t, kCryptoAuthKeySize> authKey, ByteView input,
                          std::uint32_t packets) noexcept;

}  // namespace hx::engines
