// The two RSA methods: OpenSSL's default method with one exponentiation callback
// replaced by an offer to the registered offload library.
//
// The key's numbers are read from the RSA object at each call, so nothing is tied to
// the object's lifetime; the copies are wiped when the call ends.
#include "offload_rsa_method.hpp"

#include <openssl/rsa.h>

#include <cstdint>
#include <optional>

#include "hx/offload_binding/offload_rsa_numbers.hpp"
#include "process_offload.hpp"
#include "secret_buffer.hpp"

namespace hx::provider {

namespace {

using offload_binding::ExpoOffload;
using offload_binding::OffloadRsaKey;
using offload_binding::OffloadRsaNumbers;

enum class Exponent { Public, Private };

// result <- base^exponent mod n through the offload; false when it declined (result
// untouched then) or the numbers do not fit.
bool Offer(const ExpoOffload& offload, Exponent exponent, const OffloadRsaKey& key, const BIGNUM* base,
           BIGNUM* result) noexcept {
  try {
    const std::size_t bytes = key.modulus.size();
    if (bytes == 0 || BN_is_negative(base)) return false;
    SecretBuffer in(bytes);
    SecretBuffer out(bytes);
    if (BN_bn2lebinpad(base, in.data(), static_cast<int>(bytes)) != static_cast<int>(bytes)) return false;
    const bool answered = exponent == Exponent::Public ? offload.PublicModExp(key, in.span(), out.span())
                                                       : offload.PrivateModExp(key, in.span(), out.span());
    return answered && BN_lebin2bn(out.data(), static_cast<int>(bytes), result) != nullptr;
  } catch (...) {
    return false;
  }
}

// The private-key step of a key with its CRT numbers: r0 <- i^d mod n. The numbers
// go to the offload as they are, dP, dQ and qInv with them, so that the library
// sends them in one key request and derives nothing.
int PrivateStep(BIGNUM* r0, const BIGNUM* i, RSA* rsa, BN_CTX* ctx) noexcept {
  const BIGNUM *n = nullptr, *e = nullptr, *d = nullptr, *p = nullptr, *q = nullptr;
  const BIGNUM *dP = nullptr, *dQ = nullptr, *qInv = nullptr;
  RSA_get0_key(rsa, &n, &e, &d);
  RSA_get0_factors(rsa, &p, &q);
  RSA_get0_crt_params(rsa, &dP, &dQ, &qInv);
  const ExpoOffload& offload = ProcessOffload();
  if (offload.bound() && RSA_get_multi_prime_extra_count(rsa) == 0 && d != nullptr && p != nullptr && q != nullptr) {
    const bool hasCrt = dP != nullptr && dQ != nullptr && qInv != nullptr;
    const std::optional<OffloadRsaNumbers> numbers = hasCrt
                                                         ? OffloadRsaNumbers::FromBignums(n, e, d, p, q, dP, dQ, qInv)
                                                         : OffloadRsaNumbers::FromBignums(n, e, d, p, q);
    if (numbers && Offer(offload, Exponent::Private, numbers->key(), i, r0)) return 1;
  }
  return RSA_meth_get_mod_exp(RSA_PKCS1_OpenSSL())(r0, i, rsa, ctx);
}

// The exponentiation of a public-key operation: r <- a^p mod m, p being e and m n.
int PublicStep(BIGNUM* r, const BIGNUM* a, const BIGNUM* p, const BIGNUM* m, BN_CTX* ctx, BN_MONT_CTX* mont) noexcept {
  const ExpoOffload& offload = ProcessOffload();
  if (offload.bound()) {
    const std::optional<OffloadRsaNumbers> numbers = OffloadRsaNumbers::FromBignums(m, p, nullptr, nullptr, nullptr);
    if (numbers && Offer(offload, Exponent::Public, numbers->key(), a, r)) return 1;
  }
  return RSA_meth_get_bn_mod_exp(RSA_PKCS1_OpenSSL())(r, a, p, m, ctx, mont);
}

RSA_METHOD* DefaultMethodWith(const char* name, bool privateStep) {
  RSA_METHOD* method = RSA_meth_dup(RSA_PKCS1_OpenSSL());
  if (method == nullptr) return nullptr;
  const bool set =
      RSA_meth_set1_name(method, name) == 1 &&
      (privateStep ? RSA_meth_set_mod_exp(method, PrivateStep) : RSA_meth_set_bn_mod_exp(method, PublicStep)) == 1;
  if (!set) {
    RSA_meth_free(method);
    return nullptr;
  }
  return method;
}

}  // namespace

// Built once and kept until the process ends: RSA objects anywhere may point at them.
const RSA_METHOD* PrivateOffloadMethod() {
  static const RSA_METHOD* const method = DefaultMethodWith("Helixor offload, private key", true);
  return method;
}

const RSA_METHOD* PublicOffloadMethod() {
  static const RSA_METHOD* const method = DefaultMethodWith("Helixor offload, public key", false);
  return method;
}

}  // namespace hx::provider
