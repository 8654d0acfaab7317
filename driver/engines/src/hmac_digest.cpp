/*
 * Computes an HMAC in one pass through OpenSSL's EVP_MAC interface, with the algorithms taken from
 * Algorithms() and a new context for each call.
 */
#include "hmac_digest.hpp"

#include <openssl/core_names.h>
#include <openssl/params.h>

#include "crypto_algorithms.hpp"
#include "hx/platform/openssl_handles.hpp"

namespace hx::engines::detail {

using platform::MacCtxPtr;

std::size_t DigestSize(DigestKind kind) { return kind == DigestKind::Md5 ? 16 : 20; }

bool HmacDigest(DigestKind kind, ByteView key, ByteView data, std::span<std::uint8_t> out) {
  const auto& algorithms = Algorithms();
  const EVP_MD* md = kind == DigestKind::Md5 ? algorithms.md5 : algorithms.sha1;
  if (algorithms.hmac == nullptr || md == nullptr || out.size() != DigestSize(kind)) {
    return false;
  }
  MacCtxPtr ctx(EVP_MAC_CTX_new(algorithms.hmac));
  if (!ctx) {
    return false;
  }
  // The MAC learns its hash by name; length 0 makes OpenSSL measure the string itself.
  const OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, const_cast<char*>(EVP_MD_get0_name(md)), 0),
      OSSL_PARAM_construct_end(),
  };
  // The chain stops at the first failing step, so `out` holds a complete digest only when the
  // result is true.
  std::size_t written = 0;
  return EVP_MAC_init(ctx.get(), key.data(), key.size(), params) == 1 &&
         EVP_MAC_update(ctx.get(), data.data(), data.size()) == 1 &&
         EVP_MAC_final(ctx.get(), out.data(), &written, out.size()) == 1 && written == out.size();
}

}  // namespace hx::engines::detail
