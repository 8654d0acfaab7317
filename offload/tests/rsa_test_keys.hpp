#pragma once
// RSA keys made by OpenSSL for the offload tests, with d both as the inverse of e
// modulo phi = (p - 1)(q - 1) and modulo lambda = lcm(p - 1, q - 1).
#include <openssl/evp.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "bn_reference.hpp"

namespace hx::offload::testing {

struct EvpKeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};

struct RsaTestKey {
  int bits = 0;
  std::size_t modulusBytes = 0;
  Bn n, e, p, q;     // p and q as OpenSSL made them
  Bn dPhi, dLambda;  // e^-1 mod phi, e^-1 mod lambda
  std::unique_ptr<EVP_PKEY, EvpKeyFree> pkey;

  std::vector<std::uint8_t> Modulus() const { return LeBytes(n.get(), modulusBytes); }
  // d as the provider passes it: padded to the modulus's length.
  std::vector<std::uint8_t> Exponent(const BIGNUM* d) const { return LeBytes(d, modulusBytes); }
  // base^d mod n, computed by OpenSSL.
  std::vector<std::uint8_t> PowMod(std::span<const std::uint8_t> base, const BIGNUM* exponent) const;
  // A random base below n, as modulusBytes little-endian bytes, whose first byte
  // is not 2 (that byte sends a request to the plain form).
  std::vector<std::uint8_t> RandomBase() const;
};

// A fresh key of `bits` bits with e = 65537 and `primes` primes (d only modulo
// lambda for more than two primes; p and q are then the first two).
RsaTestKey MakeRsaKey(int bits, int primes = 2);

// Keys shared by the tests of one process, made on first use: `index` tells apart
// several keys of the same size.
const RsaTestKey& SharedRsaKey(int bits, int index = 0);

}  // namespace hx::offload::testing
