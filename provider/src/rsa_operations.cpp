// Signatures and encryption with OpenSSL's RSA functions on the key's two objects:
// private-key operations on the one with the private offload method, public-key
// operations on the one with the public offload method.
#include "rsa_operations.hpp"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/proverr.h>
#include <openssl/rsa.h>

#include <algorithm>
#include <vector>

#include "secret_buffer.hpp"
#include "tls_premaster.hpp"

namespace hx::provider {

namespace {

using Bytes = std::span<const std::uint8_t>;

int Fail(int reason) {
  ERR_raise(ERR_LIB_PROV, reason);
  return -1;
}

int Length(std::size_t size) { return static_cast<int>(size); }

bool DigestFits(const RsaPadding& padding, Bytes tbs) {
  return padding.digest == nullptr || static_cast<int>(tbs.size()) == EVP_MD_get_size(padding.digest);
}

// The raw RSA block of `in` with the private key, as long as the modulus.
bool RawPrivate(const RsaKey& key, Bytes in, SecretBuffer& block) {
  return RSA_private_decrypt(Length(in.size()), in.data(), block.data(), key.privateRsa(), RSA_NO_PADDING) ==
         key.size();
}

int CopyOut(std::span<const std::uint8_t> message, std::span<std::uint8_t> out) {
  if (message.size() > out.size()) return Fail(PROV_R_OUTPUT_BUFFER_TOO_SMALL);
  std::copy(message.begin(), message.end(), out.begin());
  return Length(message.size());
}

}  // namespace

int RsaSign(const RsaKey& key, const RsaPadding& padding, Bytes tbs, std::span<std::uint8_t> signature) {
  RSA* rsa = key.privateRsa();
  if (rsa == nullptr) return Fail(PROV_R_NOT_A_PRIVATE_KEY);
  if (signature.size() < static_cast<std::size_t>(key.size())) return Fail(PROV_R_OUTPUT_BUFFER_TOO_SMALL);
  if (!DigestFits(padding, tbs)) return Fail(PROV_R_INVALID_DIGEST_LENGTH);
  switch (padding.mode) {
    case RSA_PKCS1_PADDING:
      if (padding.digest != nullptr) {
        unsigned int length = 0;
        if (RSA_sign(EVP_MD_get_type(padding.digest), tbs.data(), static_cast<unsigned>(tbs.size()), signature.data(),
                     &length, rsa) != 1) {
          return -1;
        }
        return static_cast<int>(length);
      }
      return RSA_private_encrypt(Length(tbs.size()), tbs.data(), signature.data(), rsa, RSA_PKCS1_PADDING);
    case RSA_NO_PADDING:
      if (tbs.size() != static_cast<std::size_t>(key.size())) return Fail(PROV_R_INVALID_INPUT_LENGTH);
      return RSA_private_encrypt(Length(tbs.size()), tbs.data(), signature.data(), rsa, RSA_NO_PADDING);
    case RSA_PKCS1_PSS_PADDING: {
      if (padding.digest == nullptr) return Fail(PROV_R_DIGEST_NOT_ALLOWED);
      std::vector<std::uint8_t> encoded(static_cast<std::size_t>(key.size()));
      if (RSA_padding_add_PKCS1_PSS_mgf1(rsa, encoded.data(), tbs.data(), padding.digest, padding.mgf1,
                                         padding.saltLength) != 1) {
        return -1;
      }
      return RSA_private_encrypt(key.size(), encoded.data(), signature.data(), rsa, RSA_NO_PADDING);
    }
    default: return Fail(PROV_R_INVALID_PADDING_MODE);
  }
}

bool RsaVerify(const RsaKey& key, const RsaPadding& padding, Bytes tbs, Bytes signature) {
  RSA* rsa = key.publicRsa();
  if (rsa == nullptr || !DigestFits(padding, tbs)) {
    Fail(rsa == nullptr ? PROV_R_NO_KEY_SET : PROV_R_INVALID_DIGEST_LENGTH);
    return false;
  }
  if (padding.mode == RSA_PKCS1_PADDING && padding.digest != nullptr) {
    return RSA_verify(EVP_MD_get_type(padding.digest), tbs.data(), static_cast<unsigned>(tbs.size()), signature.data(),
                      static_cast<unsigned>(signature.size()), rsa) == 1;
  }
  if (padding.mode == RSA_PKCS1_PSS_PADDING) {
    if (padding.digest == nullptr) {
      Fail(PROV_R_DIGEST_NOT_ALLOWED);
      return false;
    }
    std::vector<std::uint8_t> encoded(static_cast<std::size_t>(key.size()));
    return RSA_public_decrypt(Length(signature.size()), signature.data(), encoded.data(), rsa, RSA_NO_PADDING) ==
               key.size() &&
           RSA_verify_PKCS1_PSS_mgf1(rsa, tbs.data(), padding.digest, padding.mgf1, encoded.data(),
                                     padding.saltLength) == 1;
  }
  std::vector<std::uint8_t> recovered(static_cast<std::size_t>(key.size()));
  const int length = RsaVerifyRecover(key, padding, signature, recovered);
  return length >= 0 && static_cast<std::size_t>(length) == tbs.size() &&
         CRYPTO_memcmp(recovered.data(), tbs.data(), tbs.size()) == 0;
}

int RsaVerifyRecover(const RsaKey& key, const RsaPadding& padding, Bytes signature, std::span<std::uint8_t> out) {
  RSA* rsa = key.publicRsa();
  if (rsa == nullptr) return Fail(PROV_R_NO_KEY_SET);
  if (padding.digest != nullptr || (padding.mode != RSA_PKCS1_PADDING && padding.mode != RSA_NO_PADDING)) {
    return Fail(PROV_R_INVALID_PADDING_MODE);
  }
  std::vector<std::uint8_t> recovered(static_cast<std::size_t>(key.size()));
  const int length =
      RSA_public_decrypt(Length(signature.size()), signature.data(), recovered.data(), rsa, padding.mode);
  if (length < 0) return -1;
  return CopyOut(std::span(recovered).first(static_cast<std::size_t>(length)), out);
}

int RsaEncrypt(const RsaKey& key, const RsaPadding& padding, Bytes in, std::span<std::uint8_t> out) {
  RSA* rsa = key.publicRsa();
  if (rsa == nullptr) return Fail(PROV_R_NO_KEY_SET);
  if (out.size() < static_cast<std::size_t>(key.size())) return Fail(PROV_R_OUTPUT_BUFFER_TOO_SMALL);
  switch (padding.mode) {
    case RSA_PKCS1_PADDING:
    case RSA_NO_PADDING: return RSA_public_encrypt(Length(in.size()), in.data(), out.data(), rsa, padding.mode);
    case RSA_PKCS1_OAEP_PADDING: {
      SecretBuffer encoded(static_cast<std::size_t>(key.size()));
      if (RSA_padding_add_PKCS1_OAEP_mgf1(encoded.data(), key.size(), in.data(), Length(in.size()),
                                          padding.label.data(), Length(padding.label.size()), padding.digest,
                                          padding.mgf1) != 1) {
        return -1;
      }
      return RSA_public_encrypt(key.size(), encoded.data(), out.data(), rsa, RSA_NO_PADDING);
    }
    default: return Fail(PROV_R_INVALID_PADDING_MODE);
  }
}

int RsaDecrypt(const RsaKey& key, const RsaPadding& padding, const TlsVersions& tls, OSSL_LIB_CTX* libctx, Bytes in,
               std::span<std::uint8_t> out) {
  RSA* rsa = key.privateRsa();
  if (rsa == nullptr) return Fail(PROV_R_NOT_A_PRIVATE_KEY);
  SecretBuffer block(static_cast<std::size_t>(key.size()));
  switch (padding.mode) {
    case RSA_PKCS1_PADDING: {
      const int length = RSA_private_decrypt(Length(in.size()), in.data(), block.data(), rsa, RSA_PKCS1_PADDING);
      if (length < 0) return -1;
      return CopyOut(block.span().first(static_cast<std::size_t>(length)), out);
    }
    case RSA_NO_PADDING:
      if (!RawPrivate(key, in, block)) return -1;
      return CopyOut(block.span(), out);
    case RSA_PKCS1_OAEP_PADDING: {
      if (!RawPrivate(key, in, block)) return -1;
      SecretBuffer message(block.size());
      const int length = RSA_padding_check_PKCS1_OAEP_mgf1(message.data(), Length(message.size()), block.data(),
                                                           key.size(), key.size(), padding.label.data(),
                                                           Length(padding.label.size()), padding.digest, padding.mgf1);
      if (length < 0) return -1;
      return CopyOut(message.span().first(static_cast<std::size_t>(length)), out);
    }
    case RSA_PKCS1_WITH_TLS_PADDING: {
      if (tls.client == 0) return Fail(PROV_R_BAD_TLS_CLIENT_VERSION);
      if (out.size() < kTlsPremasterBytes) return Fail(PROV_R_OUTPUT_BUFFER_TOO_SMALL);
      if (!RawPrivate(key, in, block)) return -1;
      if (!TlsPremasterFromBlock(block.span(), tls.client, tls.alternative, libctx, out.first<kTlsPremasterBytes>())) {
        return Fail(PROV_R_BAD_LENGTH);
      }
      return Length(kTlsPremasterBytes);
    }
    default: return Fail(PROV_R_INVALID_PADDING_MODE);
  }
}

}  // namespace hx::provider
