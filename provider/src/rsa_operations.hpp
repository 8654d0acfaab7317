#pragma once
// RSA signatures and encryption on a provider key, done by OpenSSL's own RSA code
// (so OpenSSL pads, blinds and checks) on the key's RSA objects, whose methods offer
// the exponentiations to the offload.
//
// Each call returns the length written, or -1 (false) with an OpenSSL error raised.
#include <openssl/types.h>

#include <cstdint>
#include <span>

#include "rsa_key.hpp"

namespace hx::provider {

// How an operation pads: mode is OpenSSL's RSA_*_PADDING number.
struct RsaPadding {
  int mode = 0;
  const EVP_MD* digest = nullptr;       // signatures: of the signed digest; OAEP: of the label
  const EVP_MD* mgf1 = nullptr;         // PSS and OAEP masks; the digest when null
  int saltLength = 0;                   // PSS, with OpenSSL's RSA_PSS_SALTLEN_* meanings
  std::span<const std::uint8_t> label;  // OAEP
};

// The client's versions for RSA_PKCS1_WITH_TLS_PADDING.
struct TlsVersions {
  unsigned client = 0;
  unsigned alternative = 0;  // 0: none
};

// Whether X9.31 signs with `md` (it has an identifier for it).
bool X931Takes(const EVP_MD* md);

// With a digest: PKCS #1 v1.5 (MDC2 in its bare octet-string form), X9.31 or PSS of
// the digest tbs. Without one: tbs as it is, padded by PKCS #1 v1.5 or not at all.
int RsaSign(const RsaKey& key, const RsaPadding& padding, std::span<const std::uint8_t> tbs,
            std::span<std::uint8_t> signature);
bool RsaVerify(const RsaKey& key, const RsaPadding& padding, std::span<const std::uint8_t> tbs,
               std::span<const std::uint8_t> signature);
// Without a digest: the signed bytes, PKCS #1 v1.5-padded or raw. With one: the
// digest from its PKCS #1 v1.5 DigestInfo or X9.31 block.
int RsaVerifyRecover(const RsaKey& key, const RsaPadding& padding, std::span<const std::uint8_t> signature,
                     std::span<std::uint8_t> out);

// PKCS #1 v1.5, OAEP (padding.digest set), or none; random padding is drawn from
// the key's library context.
int RsaEncrypt(const RsaKey& key, const RsaPadding& padding, std::span<const std::uint8_t> in,
               std::span<std::uint8_t> out);
// PKCS #1 v1.5, OAEP, none, or the TLS premaster form (tls_premaster.hpp), which
// draws its stand-in secret from libctx.
int RsaDecrypt(const RsaKey& key, const RsaPadding& padding, const TlsVersions& tls, OSSL_LIB_CTX* libctx,
               std::span<const std::uint8_t> in, std::span<std::uint8_t> out);

}  // namespace hx::provider
