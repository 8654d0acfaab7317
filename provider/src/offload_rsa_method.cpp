// The two RSA methods: OpenSSL's default method with one exponentiation callback
// replaced by an offer to the registered offload library.
//
// A private-key object's numbers are converted for the offload once, when its key is
// made, and kept by the key (AttachOffloadNumbers); a public key's are kept per thread,
// found by n and e. Converting a number costs about 3 ns a byte (OpenSSL's conversion
// runs in constant time), more than a public operation's other work.
#include "offload_rsa_method.hpp"

#include <openssl/rsa.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>

#include "hx/offload_binding/offload_rsa_numbers.hpp"
#include "hx/platform/openssl_handles.hpp"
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
    SecretBuffer buffer(2 * bytes);  // the base, then the result
    const std::span<std::uint8_t> in = buffer.span().first(bytes), out = buffer.span().last(bytes);
    if (BN_bn2lebinpad(base, in.data(), static_cast<int>(bytes)) != static_cast<int>(bytes)) return false;
    const bool answered =
        exponent == Exponent::Public ? offload.PublicModExp(key, in, out) : offload.PrivateModExp(key, in, out);
    return answered && BN_lebin2bn(out.data(), static_cast<int>(bytes), result) != nullptr;
  } catch (...) {
    return false;
  }
}

// Whether the private step can offer `rsa`'s exponentiation at all: a key of two
// primes with d and both of them.
bool Offerable(const RSA* rsa) {
  const BIGNUM *d = nullptr, *p = nullptr, *q = nullptr;
  RSA_get0_key(rsa, nullptr, nullptr, &d);
  RSA_get0_factors(rsa, &p, &q);
  return RSA_get_multi_prime_extra_count(rsa) == 0 && d != nullptr && p != nullptr && q != nullptr;
}

// The private-key step of a key with its CRT numbers: r0 <- i^d mod n. The numbers
// go to the offload as they are, dP, dQ and qInv with them, so that the library
// sends them in one key request and derives nothing. They were made once, when the
// key was (AttachOffloadNumbers); an object without them has them made for the call.
int PrivateStep(BIGNUM* r0, const BIGNUM* i, RSA* rsa, BN_CTX* ctx) noexcept {
  const ExpoOffload& offload = ProcessOffload();
  if (offload.bound() && Offerable(rsa)) {
    const auto* kept = static_cast<const OffloadRsaNumbers*>(RSA_get_app_data(rsa));
    const std::optional<OffloadRsaNumbers> made = kept != nullptr ? std::nullopt : PrivateOffloadNumbers(rsa);
    const OffloadRsaNumbers* numbers = kept != nullptr ? kept : made ? &*made : nullptr;
    if (numbers != nullptr && Offer(offload, Exponent::Private, numbers->key(), i, r0)) return 1;
  }
  return RSA_meth_get_mod_exp(RSA_PKCS1_OpenSSL())(r0, i, rsa, ctx);
}

// The public keys a thread offered last, found by their numbers (public, so kept
// as long as the thread likes): converting n costs more than the rest of the call.
constexpr std::size_t kPublicKeysKept = 4;

struct KeptPublicKey {
  platform::BnPtr n, e;
  std::optional<OffloadRsaNumbers> numbers;
};

// The offload's numbers of the public key (n, e); null when they cannot be made.
const OffloadRsaNumbers* PublicNumbers(const BIGNUM* n, const BIGNUM* e) {
  thread_local std::array<KeptPublicKey, kPublicKeysKept> kept;  // the most recently used first
  const auto found = std::find_if(kept.begin(), kept.end(), [&](const KeptPublicKey& key) {
    return key.numbers && BN_cmp(key.n.get(), n) == 0 && BN_cmp(key.e.get(), e) == 0;
  });
  if (found != kept.end()) {
    std::rotate(kept.begin(), found, found + 1);
    return &*kept.front().numbers;
  }
  KeptPublicKey made{platform::BnPtr(BN_dup(n)), platform::BnPtr(BN_dup(e)),
                     OffloadRsaNumbers::FromBignums(n, e, nullptr, nullptr, nullptr)};
  if (!made.n || !made.e || !made.numbers) return nullptr;
  std::rotate(kept.begin(), kept.end() - 1, kept.end());  // the least recently used goes
  kept.front() = std::move(made);
  return &*kept.front().numbers;
}

// The exponentiation of a public-key operation: r <- a^p mod m, p being e and m n.
int PublicStep(BIGNUM* r, const BIGNUM* a, const BIGNUM* p, const BIGNUM* m, BN_CTX* ctx, BN_MONT_CTX* mont) noexcept {
  const ExpoOffload& offload = ProcessOffload();
  if (offload.bound()) {
    const OffloadRsaNumbers* numbers = nullptr;
    try {
      numbers = PublicNumbers(m, p);
    } catch (...) {  // out of memory
    }
    if (numbers != nullptr && Offer(offload, Exponent::Public, numbers->key(), a, r)) return 1;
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

std::optional<OffloadRsaNumbers> PrivateOffloadNumbers(const RSA* rsa) noexcept {
  if (!Offerable(rsa)) return std::nullopt;
  const BIGNUM *n = nullptr, *e = nullptr, *d = nullptr, *p = nullptr, *q = nullptr;
  const BIGNUM *dP = nullptr, *dQ = nullptr, *qInv = nullptr;
  RSA_get0_key(rsa, &n, &e, &d);
  RSA_get0_factors(rsa, &p, &q);
  RSA_get0_crt_params(rsa, &dP, &dQ, &qInv);
  const bool hasCrt = dP != nullptr && dQ != nullptr && qInv != nullptr;
  return hasCrt ? OffloadRsaNumbers::FromBignums(n, e, d, p, q, dP, dQ, qInv)
                : OffloadRsaNumbers::FromBignums(n, e, d, p, q);
}

bool AttachOffloadNumbers(RSA* rsa, const OffloadRsaNumbers& numbers) noexcept {
  return RSA_set_app_data(rsa, const_cast<OffloadRsaNumbers*>(&numbers)) == 1;
}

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
