#pragma once
// OpenSSL as the independent reference for the driver's results: keys made by
// OpenSSL, numbers converted between BIGNUM and the little-endian byte strings the
// driver records carry.
#include <openssl/bn.h>
#include <openssl/evp.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace hx::testref {

using Bytes = std::vector<std::uint8_t>;

struct BnFree {
  void operator()(BIGNUM* bn) const { BN_free(bn); }
};
using Bn = std::unique_ptr<BIGNUM, BnFree>;
struct PkeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;

Bn NewBn();
Bn BnFromLe(const Bytes& le);
Bytes LeFromBn(const BIGNUM* bn, std::size_t minBytes = 0);  // padded with zeros to minBytes
Bytes LeFromHex(const std::string& hex);
Bn RandomBn(int bits);  // exactly `bits` bits (top bit set)
int BitLength(const Bytes& le);

Pkey GenerateKey(const char* algorithm, unsigned bits);
Bn GetBn(const EVP_PKEY* key, const char* param);
Pkey GenerateDhKey(const char* group);  // e.g. "ffdhe2048"
Pkey GenerateDsaParameters(unsigned pbits, unsigned qbits);
Pkey GenerateFromParameters(const EVP_PKEY* params);

}  // namespace hx::testref
