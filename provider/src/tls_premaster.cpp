// Taking the TLS premaster secret from a decrypted block in constant time: every
// byte is looked at whatever the earlier ones held, and the choice between the
// decrypted and the random secret is made with masks, not branches.
#include "tls_premaster.hpp"

#include <openssl/rand.h>

namespace hx::provider {

namespace {

// All ones when x is zero, else zero. The empty asm keeps the compiler from turning
// the mask arithmetic back into a branch.
std::uint32_t ZeroMask(std::uint32_t x) {
  std::uint32_t mask = 0u - ((~x & (x - 1)) >> 31);
  __asm__("" : "+r"(mask));
  return mask;
}

std::uint32_t EqualMask(std::uint32_t a, std::uint32_t b) { return ZeroMask(a ^ b); }

// 00 02, eight padding bytes at least, 00, the secret.
constexpr std::size_t kMinimumPadding = 8;
constexpr std::size_t kOverhead = 2 + kMinimumPadding + 1;

}  // namespace

bool TlsPremasterFromBlock(std::span<const std::uint8_t> block, unsigned clientVersion, unsigned alternativeVersion,
                           OSSL_LIB_CTX* libctx, std::span<std::uint8_t, kTlsPremasterBytes> premaster) {
  if (block.size() < kOverhead + kTlsPremasterBytes) return false;
  std::uint8_t random[kTlsPremasterBytes];
  if (RAND_priv_bytes_ex(libctx, random, sizeof random, 0) != 1) return false;

  const std::size_t separator = block.size() - kTlsPremasterBytes - 1;
  std::uint32_t good = ZeroMask(block[0]) & EqualMask(block[1], 2);
  for (std::size_t i = 2; i < separator; ++i) good &= ~ZeroMask(block[i]);
  good &= ZeroMask(block[separator]);

  const std::span<const std::uint8_t> secret = block.subspan(separator + 1);
  auto versionMask = [&secret](unsigned version) {
    return EqualMask(secret[0], (version >> 8) & 0xFF) & EqualMask(secret[1], version & 0xFF);
  };
  good &= versionMask(clientVersion) | (~ZeroMask(alternativeVersion) & versionMask(alternativeVersion));

  for (std::size_t i = 0; i < kTlsPremasterBytes; ++i) {
    premaster[i] = static_cast<std::uint8_t>((good & secret[i]) | (~good & random[i]));
  }
  OPENSSL_cleanse(random, sizeof random);
  return true;
}

}  // namespace hx::provider
