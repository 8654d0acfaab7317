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

// PKCS #1 v1.5 (with or without a digest), PSS, or none; tbs is the digest when
// padding.digest is set.
int RsaSign(const RsaKey& key, const RsaPadding& padding, std::span<const std::uint8_t> tbs,
            std::span<std::uint8_t> signature);
bool RsaVerify(const RsaKey& key, const RsaPadding& padding, std::span<const std::uint8_t> tbs,
               std::span<const std::uint8_t> signature);
// PKCS #1 v1.5 without a digest, or none.
int RsaVerifyRecover(const RsaKey& key, const RsaPadding& padding, std::span<const std::uint8_t> signature,
                     std::span<std::uint8_t> out);

// PKCS #1 v1.5, OAEP, or none.
int RsaEncrypt(const RsaKey& key, const RsaPadding& padding, std::span<const std::uint8_t> in,
               std::span<std::uint8_t> out);
// PKCS #1 v1.5, OAEP, none, or the TLS premaster form (tls_premaster.hpp), which
// draws its stand-in secret from libctx.
int RsaDecrypt(const RsaKey& key, const RsaPadding& padding, const TlsVersions& tls, OSSL_LIB_CTX* libctx,
               std::span<const std::uint8_t> in, std::span<std::uint8_t> out);

}  // namespace hx::provider
