#pragma once
// The premaster secret of a TLS RSA key exchange, taken from the decrypted block
// without revealing, by result or by timing, whether the block was well formed: a
// malformed block, or one with a wrong client version, yields a random secret
// instead and the handshake fails later, at the Finished messages (RFC 5246,
// 7.4.7.1).
#include <openssl/types.h>

#include <cstddef>
#include <cstdint>
#include <span>

namespace hx::provider {

inline constexpr std::size_t kTlsPremasterBytes = 48;

// block: the raw RSA decryption, as long as the modulus. The secret is accepted when
// the block is 00 02, at least eight non-zero padding bytes, 00, then 48 bytes that
// begin with clientVersion (or alternativeVersion when that is not 0). False only
// when the block is too short to hold a premaster or no random bytes are available.
bool TlsPremasterFromBlock(std::span<const std::uint8_t> block, unsigned clientVersion, unsigned alternativeVersion,
                           OSSL_LIB_CTX* libctx, std::span<std::uint8_t, kTlsPremasterBytes> premaster);

}  // namespace hx::provider
