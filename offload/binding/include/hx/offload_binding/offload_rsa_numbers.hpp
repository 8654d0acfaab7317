#pragma once
// An OpenSSL RSA key's numbers kept in the order the offload library takes them, for
// as long as the key is in use. The private numbers are wiped when they go.
#include <openssl/types.h>

#include <cstdint>
#include <optional>
#include <vector>

#include "hx/offload_binding/expo_offload.hpp"

namespace hx::offload_binding {

class OffloadRsaNumbers {
 public:
  // From a key's numbers: n and e, and for a private key d and the primes p and q
  // (all three or none), with the key's own CRT numbers dP, dQ and qInv when it has
  // them (all three or none). Empty when a number is missing or out of shape, or
  // memory runs out.
  static std::optional<OffloadRsaNumbers> FromBignums(const BIGNUM* n, const BIGNUM* e, const BIGNUM* d,
                                                      const BIGNUM* p, const BIGNUM* q, const BIGNUM* dP = nullptr,
                                                      const BIGNUM* dQ = nullptr,
                                                      const BIGNUM* qInv = nullptr) noexcept;
  // From an RSA key; empty when it is not one.
  static std::optional<OffloadRsaNumbers> FromKey(const EVP_PKEY* key) noexcept;

  OffloadRsaNumbers(OffloadRsaNumbers&& other) noexcept;
  OffloadRsaNumbers& operator=(OffloadRsaNumbers&& other) noexcept;
  OffloadRsaNumbers(const OffloadRsaNumbers&) = delete;
  OffloadRsaNumbers& operator=(const OffloadRsaNumbers&) = delete;
  ~OffloadRsaNumbers();

  const OffloadRsaKey& key() const { return view_; }
  // The modulus's significant bytes: the length of a block. key().modulus may have
  // one zero byte more (an even length for the library).
  std::size_t blockBytes() const { return blockBytes_; }

 private:
  OffloadRsaNumbers() = default;
  static std::optional<OffloadRsaNumbers> Make(const BIGNUM* n, const BIGNUM* e, const BIGNUM* d, const BIGNUM* p,
                                               const BIGNUM* q, const BIGNUM* dP, const BIGNUM* dQ, const BIGNUM* qInv);
  void Wipe();

  using Bytes = std::vector<std::uint8_t>;
  std::size_t blockBytes_ = 0;
  Bytes modulus_, publicExponent_, privateExponent_, prime1_, prime2_;
  Bytes crtP_, crtQ_, crtDp_, crtDq_, crtQinv_;  // all of the longer prime's length
  OffloadRsaKey view_;
};

}  // namespace hx::offload_binding
