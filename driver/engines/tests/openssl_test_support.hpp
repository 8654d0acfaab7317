#pragma once
// Test-side OpenSSL helpers: conversions, random numbers, keys and reference
// computations, all through OpenSSL directly (never through the engines).
#include <openssl/bn.h>
#include <openssl/evp.h>

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace hx::engines::testing {

using Bytes = std::vector<std::uint8_t>;

struct BnDeleter {
  void operator()(BIGNUM* b) const { BN_free(b); }
};
struct PkeyDeleter {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
using Bn = std::unique_ptr<BIGNUM, BnDeleter>;
using Pkey = std::unique_ptr<EVP_PKEY, PkeyDeleter>;

// --- numbers ---------------------------------------------------------------
Bn BnFromLe(std::span<const std::uint8_t> le);
Bytes LeOf(const BIGNUM* n);  // minimal little-endian (0 = empty)
Bn BnFromBe(std::span<const std::uint8_t> be);
Bytes BeOf(const BIGNUM* n, std::size_t width);  // big-endian, zero-padded to width
Bn BnWord(unsigned long value);
Bn BnCopy(const BIGNUM* n);
Bn RandomBn(int bits);                // uniform below 2^bits (may be shorter)
Bn RandomBelow(const BIGNUM* bound);  // uniform in [0, bound)
Bytes RandomBytes(std::size_t count);

// --- keys ------------------------------------------------------------------
Pkey GenerateRsa(int bits);
// Domain parameters generated once per process for each size, then keys on them.
Pkey GenerateDsaKey(int pBits, int qBits);
Pkey GenerateDhxKey(int pBits, int qBits);
Pkey GenerateNamedDhKey(const std::string& group);  // e.g. "ffdhe2048"
Pkey KeyWithSameParameters(const EVP_PKEY* key);    // a second key on key's domain
// A public-only key on key's domain with public value y (for DH derive).
Pkey PublicKeyOnDomain(const EVP_PKEY* key, const BIGNUM* y);
Bn BnParam(const EVP_PKEY* key, const char* name);

// --- reference operations ----------------------------------------------------
Bytes RsaRawPublic(EVP_PKEY* key, const BIGNUM* m);                        // big-endian, n bytes
Bytes RsaRawPrivate(EVP_PKEY* key, const BIGNUM* c);                       // big-endian, n bytes
Bytes DhDerive(EVP_PKEY* own, EVP_PKEY* peer);                             // big-endian, as OpenSSL gives it
Bytes DsaSignDigest(EVP_PKEY* key, std::span<const std::uint8_t> digest);  // DER
bool DsaVerifyDigest(EVP_PKEY* key, std::span<const std::uint8_t> digest, const BIGNUM* r, const BIGNUM* s);
void DsaSignatureValues(std::span<const std::uint8_t> der, Bn& r, Bn& s);
Bytes Sha1(std::span<const std::uint8_t> data);

// "DES-CBC" or "DES-EDE3-CBC", no padding; the key is the cipher's own length.
Bytes CbcReference(const char* cipherName, bool encrypt, std::span<const std::uint8_t> key,
                   std::span<const std::uint8_t> iv, std::span<const std::uint8_t> data);
// "MD5" or "SHA1"
Bytes HmacReference(const char* digestName, std::span<const std::uint8_t> key, std::span<const std::uint8_t> data);

}  // namespace hx::engines::testing
