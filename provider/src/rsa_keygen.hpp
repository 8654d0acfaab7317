#pragma once
// RSA key generation, handed to OpenSSL's default provider: the new key's numbers
// are then imported into a provider key.
#include <openssl/core.h>
#include <openssl/types.h>

#include <cstddef>

#include "hx/platform/openssl_handles.hpp"
#include "rsa_key.hpp"

namespace hx::provider {

class RsaKeyGeneration {
 public:
  // The smallest modulus OpenSSL's default provider generates.
  static constexpr std::size_t kMinimumBits = 512;

  RsaKeyGeneration(OSSL_LIB_CTX* libctx, int selection) : libctx_(libctx), selection_(selection) {}

  // "bits", "primes" and "e", as the default provider takes them.
  bool SetParams(const OSSL_PARAM params[]);
  static const OSSL_PARAM* SettableParams();

  // A new key with one reference; null, with an error raised, on failure.
  RsaKey* Generate() const;

 private:
  OSSL_LIB_CTX* libctx_;
  int selection_;
  std::size_t bits_ = 2048;
  std::size_t primes_ = 2;
  platform::BnPtr publicExponent_;
};

}  // namespace hx::provider
