/*
 * Converts numbers between OpenSSL's BIGNUM and little-endian bytes, and has OpenSSL make keys
 * through its EVP interface. Each BIGNUM or key is handed out in an owning pointer, so callers
 * free nothing themselves. A DSA key takes two steps: GenerateDsaParameters makes the domain, then
 * GenerateFromParameters draws a key in it. GetBn reads one number out of a finished key, and
 * LeFromBn turns it into bytes.
 */
#include "ossl_reference.hpp"

#include <openssl/core_names.h>
#include <openssl/dsa.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>

#include <stdexcept>

namespace hx::testref {

Bn NewBn() { return Bn(BN_new()); }

Bn BnFromLe(const Bytes& le) { return Bn(BN_lebin2bn(le.data(), static_cast<int>(le.size()), nullptr)); }

Bytes LeFromBn(const BIGNUM* bn, std::size_t minBytes) {
  // BN_num_bytes is 0 for the number zero, so zero gives an empty vector unless minBytes asks for
  // more. 256 with minBytes 4 becomes 00 01 00 00.
  const std::size_t size = std::max<std::size_t>(static_cast<std::size_t>(BN_num_bytes(bn)), minBytes);
  Bytes out(size);
  BN_bn2lebinpad(bn, out.data(), static_cast<int>(size));
  return out;
}

Bytes LeFromHex(const std::string& hex) {
  BIGNUM* bn = nullptr;
  // The text has its most significant digit first, the result its least significant byte first:
  // "0102" becomes 02 01. Leading zero digits are lost.
  BN_hex2bn(&bn, hex.c_str());
  Bn owned(bn);
  return LeFromBn(bn);
}

Bn RandomBn(int bits) {
  Bn bn = NewBn();
  // Only the top bit is forced, so the number may be even; a caller that needs an odd modulus sets
  // bit 0 itself.
  BN_rand(bn.get(), bits, BN_RAND_TOP_ONE, BN_RAND_BOTTOM_ANY);
  return bn;
}

// Zero bytes at the high end do not count: 05 00 has 3 bits.
int BitLength(const Bytes& le) { return BN_num_bits(BnFromLe(le).get()); }

Pkey GenerateKey(const char* algorithm, unsigned bits) {
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_name(nullptr, algorithm, nullptr);
  EVP_PKEY* key = nullptr;
  if (!ctx || EVP_PKEY_keygen_init(ctx) <= 0) throw std::runtime_error("keygen init");
  // The size applies to RSA alone; with another algorithm name `bits` has no effect.
  if (std::string(algorithm) == "RSA") EVP_PKEY_CTX_set_rsa_keygen_bits(ctx, static_cast<int>(bits));
  if (EVP_PKEY_generate(ctx, &key) <= 0) throw std::runtime_error("keygen");
  EVP_PKEY_CTX_free(ctx);
  return Pkey(key);
}

Bn GetBn(const EVP_PKEY* key, const char* param) {
  // Starting from null makes OpenSSL allocate a new BIGNUM, which the caller owns apart from the
  // key.
  BIGNUM* bn = nullptr;
  if (EVP_PKEY_get_bn_param(key, param, &bn) != 1) throw std::runtime_error(std::string("no parameter ") + param);
  return Bn(bn);
}

namespace {
Pkey GenerateParameters(const char* algorithm, unsigned pbits, unsigned qbits) {
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_name(nullptr, algorithm, nullptr);
  EVP_PKEY* params = nullptr;
  if (!ctx || EVP_PKEY_paramgen_init(ctx) <= 0) throw std::runtime_error("paramgen init");
  if (std::string(algorithm) == "DSA") {
    EVP_PKEY_CTX_set_dsa_paramgen_bits(ctx, static_cast<int>(pbits));
    EVP_PKEY_CTX_set_dsa_paramgen_q_bits(ctx, static_cast<int>(qbits));
  }
  if (EVP_PKEY_paramgen(ctx, &params) <= 0) throw std::runtime_error("paramgen");
  EVP_PKEY_CTX_free(ctx);
  return Pkey(params);
}
}  // namespace

Pkey GenerateDhKey(const char* group) {
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_name(nullptr, "DH", nullptr);
  EVP_PKEY* key = nullptr;
  // Length 0 makes OpenSSL measure the string itself. The group can be set only once keygen_init
  // has put the context into key generation, hence the order of the calls below.
  OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_PKEY_PARAM_GROUP_NAME, const_cast<char*>(group), 0),
                         OSSL_PARAM_construct_end()};
  if (!ctx || EVP_PKEY_keygen_init(ctx) <= 0 || EVP_PKEY_CTX_set_params(ctx, params) <= 0 ||
      EVP_PKEY_generate(ctx, &key) <= 0)
    throw std::runtime_error("DH keygen");
  EVP_PKEY_CTX_free(ctx);
  return Pkey(key);
}
Pkey GenerateDsaParameters(unsigned pbits, unsigned qbits) { return GenerateParameters("DSA", pbits, qbits); }

Pkey GenerateFromParameters(const EVP_PKEY* params) {
  // The context takes its algorithm and domain from `params`, so repeated calls give different
  // keys that share one domain.
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_pkey(nullptr, const_cast<EVP_PKEY*>(params), nullptr);
  EVP_PKEY* key = nullptr;
  if (!ctx || EVP_PKEY_keygen_init(ctx) <= 0 || EVP_PKEY_generate(ctx, &key) <= 0)
    throw std::runtime_error("keygen from parameters");
  EVP_PKEY_CTX_free(ctx);
  return Pkey(key);
}

}  // namespace hx::testref
