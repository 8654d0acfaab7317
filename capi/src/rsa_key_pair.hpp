#pragma once
// An RSA key pair of a key container: OpenSSL's key and its numbers in the offload
// library's order, made once when the key is generated or read.
#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include "hx/offload_binding/offload_rsa_numbers.hpp"
#include "hx/platform/openssl_handles.hpp"
#include "secret_bytes.hpp"

namespace hx::capi::detail {

class RsaKeyPair {
 public:
  // Null when OpenSSL cannot generate it.
  static std::unique_ptr<const RsaKeyPair> Generate(std::uint32_t bits);
  // From a PKCS #8 PEM private key; null when it is not an RSA private key.
  static std::unique_ptr<const RsaKeyPair> FromPem(std::span<const std::uint8_t> pem);

  // The private key as PKCS #8 PEM; empty when OpenSSL fails.
  SecretBytes ToPem() const;

  EVP_PKEY* pkey() const { return pkey_.get(); }
  const offload_binding::OffloadRsaKey& numbers() const { return numbers_.key(); }
  std::size_t blockBytes() const { return numbers_.blockBytes(); }

 private:
  RsaKeyPair(platform::PkeyPtr pkey, offload_binding::OffloadRsaNumbers numbers)
      : pkey_(std::move(pkey)), numbers_(std::move(numbers)) {}
  static std::unique_ptr<const RsaKeyPair> FromPkey(platform::PkeyPtr pkey);

  platform::PkeyPtr pkey_;
  offload_binding::OffloadRsaNumbers numbers_;
};

}  // namespace hx::capi::detail
