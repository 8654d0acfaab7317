/*
 * Makes RSA keys with OpenSSL and computes the reference values that the board's results are
 * compared with. MakeRsaKey generates a key, reads its numbers back and derives two private
 * exponents from the prime factors. SharedRsaKey keeps such keys in a map guarded by a mutex, so
 * each size and index is generated once per process. Any OpenSSL failure that is checked becomes
 * an exception.
 */
#include "rsa_test_keys.hpp"

#include <openssl/core_names.h>
#include <openssl/rsa.h>

#include <map>
#include <mutex>
#include <stdexcept>
#include <utility>

namespace hx::offload::testing {

namespace {

// One deleter serves both context types; the overload is chosen by the pointer's type.
struct CtxFree {
  void operator()(BN_CTX* ctx) const { BN_CTX_free(ctx); }
  void operator()(EVP_PKEY_CTX* ctx) const { EVP_PKEY_CTX_free(ctx); }
};

// OpenSSL reports failure as 0 or as a negative number, so both are rejected. Boolean conditions
// work too, as false converts to 0.
void Check(int ok, const char* what) {
  if (ok <= 0) throw std::runtime_error(std::string("OpenSSL: ") + what + " failed");
}

// A null value makes OpenSSL allocate the number, and the returned Bn then owns it.
Bn Param(const EVP_PKEY* key, const char* name) {
  BIGNUM* value = nullptr;
  Check(EVP_PKEY_get_bn_param(key, name, &value), name);
  return Bn(value);
}

}  // namespace

// The result is padded to the modulus's length, so it can be compared byte for byte with a board
// result even when its top bytes are zero.
std::vector<std::uint8_t> RsaTestKey::PowMod(std::span<const std::uint8_t> base, const BIGNUM* exponent) const {
  std::unique_ptr<BN_CTX, CtxFree> ctx(BN_CTX_new());
  Bn x = FromLeBytes(base);
  Bn r = NewBn();
  Check(BN_mod_exp(r.get(), x.get(), exponent, n.get(), ctx.get()), "BN_mod_exp");
  return LeBytes(r.get(), modulusBytes);
}

// Draws again while the lowest byte is 2, about once in 256 draws, so the other values stay
// equally likely.
std::vector<std::uint8_t> RsaTestKey::RandomBase() const {
  for (;;) {
    Bn x = NewBn();
    Check(BN_rand_range(x.get(), n.get()), "BN_rand_range");
    std::vector<std::uint8_t> bytes = LeBytes(x.get(), modulusBytes);
    if (bytes[0] != 2) return bytes;
  }
}

RsaTestKey MakeRsaKey(int bits, int primes) {
  std::unique_ptr<EVP_PKEY_CTX, CtxFree> ctx(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr));
  Check(ctx != nullptr, "EVP_PKEY_CTX_new_from_name");
  Check(EVP_PKEY_keygen_init(ctx.get()), "EVP_PKEY_keygen_init");
  Check(EVP_PKEY_CTX_set_rsa_keygen_bits(ctx.get(), bits), "set_rsa_keygen_bits");
  if (primes != 2) Check(EVP_PKEY_CTX_set_rsa_keygen_primes(ctx.get(), primes), "set_rsa_keygen_primes");
  EVP_PKEY* made = nullptr;
  Check(EVP_PKEY_generate(ctx.get(), &made), "EVP_PKEY_generate");

  RsaTestKey key;
  key.pkey.reset(made);
  key.bits = bits;
  // Rounds up to whole bytes: 512 bits give 64, and 1023 bits would give 128.
  key.modulusBytes = static_cast<std::size_t>(bits + 7) / 8;
  key.n = Param(made, OSSL_PKEY_PARAM_RSA_N);
  key.e = Param(made, OSSL_PKEY_PARAM_RSA_E);
  key.p = Param(made, OSSL_PKEY_PARAM_RSA_FACTOR1);
  key.q = Param(made, OSSL_PKEY_PARAM_RSA_FACTOR2);

  std::unique_ptr<BN_CTX, CtxFree> bnCtx(BN_CTX_new());
  Bn one = BnWord(1);
  Bn phi = BnWord(1);
  Bn lambda = BnWord(1);
  for (int i = 1; i <= primes; ++i) {
    // OpenSSL numbers the factors from 1, so the loop does too.
    const std::string name = "rsa-factor" + std::to_string(i);
    Bn prime = Param(made, name.c_str());
    Check(BN_sub_word(prime.get(), 1), "BN_sub_word");
    Check(BN_mul(phi.get(), phi.get(), prime.get(), bnCtx.get()), "BN_mul");
    Bn gcd = NewBn();
    Bn product = NewBn();
    Check(BN_gcd(gcd.get(), lambda.get(), prime.get(), bnCtx.get()), "BN_gcd");
    Check(BN_mul(product.get(), lambda.get(), prime.get(), bnCtx.get()), "BN_mul");
    // Extends the least common multiple by one factor as product / gcd. For primes 5 and 7, lambda
    // goes from 1 to 4 and then to 4 * 6 / 2 = 12, while phi becomes 24.
    Check(BN_div(lambda.get(), nullptr, product.get(), gcd.get(), bnCtx.get()), "BN_div");
  }
  key.dPhi.reset(BN_mod_inverse(nullptr, key.e.get(), phi.get(), bnCtx.get()));
  key.dLambda.reset(BN_mod_inverse(nullptr, key.e.get(), lambda.get(), bnCtx.get()));
  // An inverse is null when e shares a factor with the modulus, so such a key is rejected here.
  Check(key.dPhi && key.dLambda, "BN_mod_inverse");
  return key;
}

// The reference stays valid while other keys are added, because a map never moves its elements.
// The lock is held during generation, so two threads can't make the same key twice.
const RsaTestKey& SharedRsaKey(int bits, int index) {
  static std::mutex mutex;
  static std::map<std::pair<int, int>, RsaTestKey> keys;
  const std::lock_guard guard(mutex);
  auto found = keys.find({bits, index});
  if (found == keys.end()) found = keys.emplace(std::pair{bits, index}, MakeRsaKey(bits)).first;
  return found->second;
}

}  // namespace hx::offload::testing
