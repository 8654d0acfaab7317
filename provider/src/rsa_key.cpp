// The provider's RSA key: its numbers in and out as OpenSSL parameters, and the two
// RSA objects that compute with them.
#include "rsa_key.hpp"

#include <openssl/async.h>
#include <openssl/core_dispatch.h>
#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/proverr.h>
#include <openssl/rsa.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "offload_rsa_method.hpp"
#include "provider_context.hpp"

namespace hx::provider {

using platform::BnPtr;
using platform::ParamBldPtr;
using platform::PkeyCtxPtr;
using platform::PkeyPtr;
using platform::WipedParamsPtr;

namespace {

// The numbers of a two-prime key, in one order for every table below.
enum Number : std::size_t { N, E, D, P, Q, DP, DQ, QINV, kNumberCount };
// Indexed by Number, so the two orders must change together; otherwise a value would be imported
// or exported under another number's name.
constexpr std::array<const char*, kNumberCount> kNumberNames = {
    OSSL_PKEY_PARAM_RSA_N,         OSSL_PKEY_PARAM_RSA_E,           OSSL_PKEY_PARAM_RSA_D,
    OSSL_PKEY_PARAM_RSA_FACTOR1,   OSSL_PKEY_PARAM_RSA_FACTOR2,     OSSL_PKEY_PARAM_RSA_EXPONENT1,
    OSSL_PKEY_PARAM_RSA_EXPONENT2, OSSL_PKEY_PARAM_RSA_COEFFICIENT1};
// Lets a loop bounded by NumbersFor stop before the first private number.
constexpr std::size_t kPublicNumbers = 2;  // n and e come first

constexpr const char* kDefaultDigest = "SHA256";

using Numbers = std::array<const BIGNUM*, kNumberCount>;

// The further numbers of a key of more than two primes (at most ten, as OpenSSL's):
// the third and later primes, their exponents, and the second and later coefficients.
constexpr std::size_t kMostExtraPrimes = 8;
constexpr std::array<const char*, kMostExtraPrimes> kExtraFactorNames = {
    OSSL_PKEY_PARAM_RSA_FACTOR3, OSSL_PKEY_PARAM_RSA_FACTOR4, OSSL_PKEY_PARAM_RSA_FACTOR5,
    OSSL_PKEY_PARAM_RSA_FACTOR6, OSSL_PKEY_PARAM_RSA_FACTOR7, OSSL_PKEY_PARAM_RSA_FACTOR8,
    OSSL_PKEY_PARAM_RSA_FACTOR9, OSSL_PKEY_PARAM_RSA_FACTOR10};
constexpr std::array<const char*, kMostExtraPrimes> kExtraExponentNames = {
    OSSL_PKEY_PARAM_RSA_EXPONENT3, OSSL_PKEY_PARAM_RSA_EXPONENT4, OSSL_PKEY_PARAM_RSA_EXPONENT5,
    OSSL_PKEY_PARAM_RSA_EXPONENT6, OSSL_PKEY_PARAM_RSA_EXPONENT7, OSSL_PKEY_PARAM_RSA_EXPONENT8,
    OSSL_PKEY_PARAM_RSA_EXPONENT9, OSSL_PKEY_PARAM_RSA_EXPONENT10};
constexpr std::array<const char*, kMostExtraPrimes> kExtraCoefficientNames = {
    OSSL_PKEY_PARAM_RSA_COEFFICIENT2, OSSL_PKEY_PARAM_RSA_COEFFICIENT3, OSSL_PKEY_PARAM_RSA_COEFFICIENT4,
    OSSL_PKEY_PARAM_RSA_COEFFICIENT5, OSSL_PKEY_PARAM_RSA_COEFFICIENT6, OSSL_PKEY_PARAM_RSA_COEFFICIENT7,
    OSSL_PKEY_PARAM_RSA_COEFFICIENT8, OSSL_PKEY_PARAM_RSA_COEFFICIENT9};
// Every extra number's name, each triple of prime, exponent and coefficient in turn.
constexpr std::array<const char*, 3 * kMostExtraPrimes> kExtraNumberNames = [] {
  std::array<const char*, 3 * kMostExtraPrimes> names{};
  for (std::size_t i = 0; i < kMostExtraPrimes; ++i) {
    names[3 * i] = kExtraFactorNames[i];
    names[3 * i + 1] = kExtraExponentNames[i];
    names[3 * i + 2] = kExtraCoefficientNames[i];
  }
  return names;
}();

// A number by its parameter name.
using NamedNumber = std::pair<const char*, const BIGNUM*>;

// The extra numbers of a key of more than two primes (none for two primes).
std::vector<NamedNumber> ExtraNumbersOf(const RSA* rsa) {
  std::vector<NamedNumber> extra;
  const int extraPrimes = rsa == nullptr ? 0 : RSA_get_multi_prime_extra_count(rsa);
  if (extraPrimes <= 0 || static_cast<std::size_t>(extraPrimes) > kMostExtraPrimes) return extra;
  std::array<const BIGNUM*, kMostExtraPrimes + 2> primes{}, exponents{}, coefficients{};
  if (RSA_get0_multi_prime_factors(rsa, primes.data()) != 1 ||
      RSA_get0_multi_prime_crt_params(rsa, exponents.data(), coefficients.data()) != 1) {
    return extra;
  }
  for (std::size_t i = 0; i < static_cast<std::size_t>(extraPrimes); ++i) {
    extra.emplace_back(kExtraFactorNames[i], primes[i + 2]);
    extra.emplace_back(kExtraExponentNames[i], exponents[i + 2]);
    extra.emplace_back(kExtraCoefficientNames[i], coefficients[i + 1]);
  }
  return extra;
}

// Collects borrowed pointers, which stay valid only as long as `rsa` does. Numbers the object
// lacks are null, and a null `rsa` gives nulls throughout, so callers test each entry.
Numbers NumbersOf(const RSA* rsa) {
  Numbers numbers{};
  if (rsa == nullptr) return numbers;
  RSA_get0_key(rsa, &numbers[N], &numbers[E], &numbers[D]);
  RSA_get0_factors(rsa, &numbers[P], &numbers[Q]);
  RSA_get0_crt_params(rsa, &numbers[DP], &numbers[DQ], &numbers[QINV]);
  return numbers;
}

bool WantsPrivate(int selection) { return (selection & OSSL_KEYMGMT_SELECT_PRIVATE_KEY) != 0; }

// A private selection covers the public numbers too: 8 entries, n to the coefficient, against 2
// for a public one.
std::size_t NumbersFor(int selection) { return WantsPrivate(selection) ? kNumberCount : kPublicNumbers; }

// An RSA object of the numbers values[0, count) in `libctx`, computing with `method`;
// null when it cannot be made. The object is made by the default provider's key
// management in `libctx` and handed over as OpenSSL's RSA object, which then belongs
// to that library context: blinding, PSS salts and padding draw their random numbers
// from it, not from the process's default context (which RSA_new() would give).
// `extra`: the further numbers of a key of more than two primes, with the private ones.
RsaKey::RsaPtr NewRsa(OSSL_LIB_CTX* libctx, const RSA_METHOD* method, const std::array<BnPtr, kNumberCount>& values,
                      std::size_t count, const std::vector<std::pair<const char*, BnPtr>>& extra = {}) {
  RsaKey::RsaPtr none(nullptr, RSA_free);
  const ParamBldPtr builder(OSSL_PARAM_BLD_new());
  if (!builder || method == nullptr) return none;
  for (std::size_t i = 0; i < count; ++i) {
    if (values[i] && OSSL_PARAM_BLD_push_BN(builder.get(), kNumberNames[i], values[i].get()) != 1) return none;
  }
  for (const auto& [name, value] : extra) {
    if (OSSL_PARAM_BLD_push_BN(builder.get(), name, value.get()) != 1) return none;
  }
  const WipedParamsPtr params(OSSL_PARAM_BLD_to_param(builder.get()));
  const PkeyCtxPtr ctx(EVP_PKEY_CTX_new_from_name(libctx, "RSA", kDefaultProviderQuery));
  EVP_PKEY* made = nullptr;
  const int selection = count > kPublicNumbers ? EVP_PKEY_KEYPAIR : EVP_PKEY_PUBLIC_KEY;
  if (!params || !ctx || EVP_PKEY_fromdata_init(ctx.get()) != 1 ||
      EVP_PKEY_fromdata(ctx.get(), &made, selection, params.get()) != 1) {
    return none;
  }
  const PkeyPtr pkey(made);
  RsaKey::RsaPtr rsa(EVP_PKEY_get1_RSA(pkey.get()), RSA_free);
  if (!rsa || RSA_set_method(rsa.get(), method) != 1) return none;
  return rsa;
}

// Makes `rsa` keep its modulus's Montgomery context, by one public-key operation (on
// 2, unpadded; OpenSSL keeps the context of an object with RSA_FLAG_CACHE_PUBLIC). The
// blinding OpenSSL makes on an object's first private-key operation takes that context
// when there is one and multiplies in Montgomery form; without it, each of its four
// multiplications an operation divides by n (about 10 us an RSA-2048 signature). The
// private step that would make the context is the offload's, which does not.
void KeepModulusMontgomery(RSA* rsa) {
  const int bytes = RSA_size(rsa);
  if (bytes <= 0) return;
  std::vector<std::uint8_t> block(static_cast<std::size_t>(bytes), 0), out(block.size());
  block.back() = 2;
  // A failure leaves the object as it was, and no error behind.
  ERR_set_mark();
  RSA_public_encrypt(bytes, block.data(), out.data(), rsa, RSA_NO_PADDING);
  ERR_pop_to_mark();
}

}  // namespace

RsaKey* RsaKey::New(OSSL_LIB_CTX* libctx) noexcept {
  try {
    return new RsaKey(libctx);
  } catch (...) {
    return nullptr;
  }
}

// Relaxed order is enough, because the caller already holds a reference and the key cannot vanish
// meanwhile.
RsaKey* RsaKey::Ref() noexcept {
  references_.fetch_add(1, std::memory_order_relaxed);
  return this;
}

// The call that takes the count from 1 to 0 deletes the key. Acquire-release order makes the other
// threads' use of the key happen before that deletion.
void RsaKey::Unref() noexcept {
  if (references_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
}

bool RsaKey::Import(int selection, const OSSL_PARAM params[]) {
  if (!empty() || (selection & OSSL_KEYMGMT_SELECT_KEYPAIR) == 0 || params == nullptr) return false;

  std::array<BnPtr, kNumberCount> values;
  for (std::size_t i = 0; i < NumbersFor(selection); ++i) {
    const OSSL_PARAM* param = OSSL_PARAM_locate_const(params, kNumberNames[i]);
    if (param == nullptr) continue;
    BIGNUM* value = nullptr;
    if (OSSL_PARAM_get_BN(param, &value) != 1) return false;
    values[i].reset(value);
  }
  if (!values[N] || !values[E]) return false;
  std::size_t crtNumbers = 0;
  for (const Number crt : {P, Q, DP, DQ, QINV}) crtNumbers += values[crt] ? 1 : 0;
  if (crtNumbers != 0 && (crtNumbers != 5 || !values[D])) return false;
  // A key of more than two primes: OpenSSL's own code checks that its numbers are
  // complete when it makes the RSA object, and computes with it without the offload.
  std::vector<std::pair<const char*, BnPtr>> extra;
  for (const char* name : kExtraNumberNames) {
    const OSSL_PARAM* param = WantsPrivate(selection) ? OSSL_PARAM_locate_const(params, name) : nullptr;
    if (param == nullptr) continue;
    BIGNUM* value = nullptr;
    if (crtNumbers == 0 || OSSL_PARAM_get_BN(param, &value) != 1) return false;
    extra.emplace_back(name, BnPtr(value));
  }

  RsaPtr publicRsa = NewRsa(libctx_, PublicOffloadMethod(), values, kPublicNumbers);
  if (!publicRsa) return false;
  RsaPtr privateRsa{nullptr, RSA_free};
  if (values[D]) {  // with d only, OpenSSL computes without CRT, and without the offload
    privateRsa = NewRsa(libctx_, PrivateOffloadMethod(), values, kNumberCount, extra);
    if (!privateRsa) return false;
    KeepModulusMontgomery(privateRsa.get());
    // Converted for the offload once (without them, each operation converts them).
    offloadNumbers_ = PrivateOffloadNumbers(privateRsa.get());
    if (offloadNumbers_ && !AttachOffloadNumbers(privateRsa.get(), *offloadNumbers_)) offloadNumbers_.reset();
  }
  public_ = std::move(publicRsa);
  private_ = std::move(privateRsa);
  return true;
}

RsaKey::PrivateLease RsaKey::LeasePrivate() const {
  if (!private_ || ASYNC_get_current_job() == nullptr) return {*this, RsaPtr(nullptr, RSA_free)};
  {
    const std::lock_guard lock(sparesMutex_);
    if (!spares_.empty()) {
      RsaPtr lent = std::move(spares_.back());
      spares_.pop_back();
      return {*this, std::move(lent)};
    }
  }
  // A new object of the same numbers, with the numbers converted for the offload that
  // the key keeps; without one the key's own serves, as outside a job.
  std::array<BnPtr, kNumberCount> values;
  const Numbers numbers = NumbersOf(private_.get());
  for (std::size_t i = 0; i < kNumberCount; ++i) {
    if (numbers[i] != nullptr) values[i].reset(BN_dup(numbers[i]));
  }
  std::vector<std::pair<const char*, BnPtr>> extra;
  for (const auto& [name, value] : ExtraNumbersOf(private_.get())) extra.emplace_back(name, BnPtr(BN_dup(value)));
  RsaPtr made = NewRsa(libctx_, PrivateOffloadMethod(), values, kNumberCount, extra);
  if (made) KeepModulusMontgomery(made.get());
  if (made && offloadNumbers_) AttachOffloadNumbers(made.get(), *offloadNumbers_);
  return {*this, std::move(made)};
}

RsaKey::PrivateLease::~PrivateLease() {
  if (!lent_) return;
  try {
    const std::lock_guard lock(key_.sparesMutex_);
    if (key_.spares_.size() < kMostSpares) key_.spares_.push_back(std::move(lent_));
  } catch (...) {
  }
}

WipedParamsPtr RsaKey::ToParams(int selection) const {
  const Numbers numbers = NumbersOf(hasPrivate() ? private_.get() : public_.get());
  const ParamBldPtr builder(OSSL_PARAM_BLD_new());
  if (!builder) return nullptr;
  for (std::size_t i = 0; i < NumbersFor(selection); ++i) {
    if (numbers[i] != nullptr && OSSL_PARAM_BLD_push_BN(builder.get(), kNumberNames[i], numbers[i]) != 1) {
      return nullptr;
    }
  }
  if (WantsPrivate(selection)) {
    for (const auto& [name, value] : ExtraNumbersOf(private_.get())) {
      if (OSSL_PARAM_BLD_push_BN(builder.get(), name, value) != 1) return nullptr;
    }
  }
  return WipedParamsPtr(OSSL_PARAM_BLD_to_param(builder.get()));
}

bool RsaKey::GetParams(OSSL_PARAM params[]) const {
  if (empty()) return false;
  const RSA* rsa = public_.get();
  OSSL_PARAM* p = nullptr;
  if ((p = OSSL_PARAM_locate(params, OSSL_PKEY_PARAM_BITS)) != nullptr && OSSL_PARAM_set_int(p, RSA_bits(rsa)) != 1) {
    return false;
  }
  if ((p = OSSL_PARAM_locate(params, OSSL_PKEY_PARAM_SECURITY_BITS)) != nullptr &&
      OSSL_PARAM_set_int(p, RSA_security_bits(rsa)) != 1) {
    return false;
  }
  if ((p = OSSL_PARAM_locate(params, OSSL_PKEY_PARAM_MAX_SIZE)) != nullptr && OSSL_PARAM_set_int(p, size()) != 1) {
    return false;
  }
  if ((p = OSSL_PARAM_locate(params, OSSL_PKEY_PARAM_DEFAULT_DIGEST)) != nullptr &&
      OSSL_PARAM_set_utf8_string(p, kDefaultDigest) != 1) {
    return false;
  }
  const Numbers numbers = NumbersOf(hasPrivate() ? private_.get() : rsa);
  for (std::size_t i = 0; i < kNumberCount; ++i) {
    if ((p = OSSL_PARAM_locate(params, kNumberNames[i])) != nullptr && numbers[i] != nullptr &&
        OSSL_PARAM_set_BN(p, numbers[i]) != 1) {
      return false;
    }
  }
  for (const auto& [name, value] : ExtraNumbersOf(private_.get())) {
    if ((p = OSSL_PARAM_locate(params, name)) != nullptr && OSSL_PARAM_set_BN(p, value) != 1) return false;
  }
  return true;
}

#define HX_RSA_NUMBER_TYPES \
  OSSL_PARAM_BN(OSSL_PKEY_PARAM_RSA_N, nullptr, 0), OSSL_PARAM_BN(OSSL_PKEY_PARAM_RSA_E, nullptr, 0)
#define HX_RSA_PRIVATE_NUMBER_TYPES                                                                         \
  OSSL_PARAM_BN(OSSL_PKEY_PARAM_RSA_D, nullptr, 0), OSSL_PARAM_BN(OSSL_PKEY_PARAM_RSA_FACTOR1, nullptr, 0), \
      OSSL_PARAM_BN(OSSL_PKEY_PARAM_RSA_FACTOR2, nullptr, 0),                                               \
      OSSL_PARAM_BN(OSSL_PKEY_PARAM_RSA_EXPONENT1, nullptr, 0),                                             \
      OSSL_PARAM_BN(OSSL_PKEY_PARAM_RSA_EXPONENT2, nullptr, 0),                                             \
      OSSL_PARAM_BN(OSSL_PKEY_PARAM_RSA_COEFFICIENT1, nullptr, 0)

// The numbers of a key of more than two primes.
#define HX_RSA_EXTRA_NUMBER_TYPES                                                                                      \
  OSSL_PARAM_BN(OSSL_PKEY_PARAM_RSA_FACTOR3, nullptr, 0), OSSL_PARAM_BN(OSSL_PKEY_PARAM_RSA_FACTOR4, nullptr, 0),      \
      OSSL_PARAM_BN(OSSL_PKEY_PARAM_RSA_FACTOR5, nullptr, 0), OSSL_PARAM_BN(OSSL_PKEY_PARAM_RSA_FACTOR6, nullptr, 0),  \
      OSSL_PARAM_BN(OSSL_PKEY_PARAM_RSA_FACTOR7, nullptr, 0), OSSL_PARAM_BN(OSSL_PKEY_PARAM_RSA_FACTOR8, nullptr, 0),  \
      OSSL_PARAM_BN(OSSL_PKEY_PARAM_RSA_FACTOR9, nullptr, 0), OSSL_PARAM_BN(OSSL_PKEY_PARAM_RSA_FACTOR10, nullptr, 0), \
      OSSL_PARAM_BN(OSSL_PKEY_PARAM_RSA_EXPONENT3, nullptr, 0),                                                        \
      OSSL_PARAM_BN(OSSL_PKEY_PARAM_RSA_EXPONENT4, nullptr, 0),                                                        \
      OSSL_PARAM_BN(OSSL_PKEY_PARAM_RSA_EXPONENT5, nullptr, 0),                                                        \
      OSSL_PARAM_BN(OSSL_PKEY_PARAM_RSA_EXPONENT6, nullptr, 0),                                                        \
      OSSL_PARAM_BN(OSSL_PKEY_PARAM_RSA_EXPONENT7, nullptr, 0),                                                        \
      OSSL_PARAM_BN(OSSL_PKEY_PARAM_RSA_EXPONENT8, nullptr, 0),                                                        \
      OSSL_PARAM_BN(OSSL_PKEY_PARAM_RSA_EXPONENT9, nullptr, 0),                                                        \
      OSSL_PARAM_BN(OSSL_PKEY_PARAM_RSA_EXPONENT10, nullptr, 0),                                                       \
      OSSL_PARAM_BN(OSSL_PKEY_PARAM_RSA_COEFFICIENT2, nullptr, 0),                                                     \
      OSSL_PARAM_BN(OSSL_PKEY_PARAM_RSA_COEFFICIENT3, nullptr, 0),                                                     \
      OSSL_PARAM_BN(OSSL_PKEY_PARAM_RSA_COEFFICIENT4, nullptr, 0),                                                     \
      OSSL_PARAM_BN(OSSL_PKEY_PARAM_RSA_COEFFICIENT5, nullptr, 0),                                                     \
      OSSL_PARAM_BN(OSSL_PKEY_PARAM_RSA_COEFFICIENT6, nullptr, 0),                                                     \
      OSSL_PARAM_BN(OSSL_PKEY_PARAM_RSA_COEFFICIENT7, nullptr, 0),                                                     \
      OSSL_PARAM_BN(OSSL_PKEY_PARAM_RSA_COEFFICIENT8, nullptr, 0),                                                     \
      OSSL_PARAM_BN(OSSL_PKEY_PARAM_RSA_COEFFICIENT9, nullptr, 0)

const OSSL_PARAM* RsaKey::GettableParams() {
  static const OSSL_PARAM kGettable[] = {OSSL_PARAM_int(OSSL_PKEY_PARAM_BITS, nullptr),
                                         OSSL_PARAM_int(OSSL_PKEY_PARAM_SECURITY_BITS, nullptr),
                                         OSSL_PARAM_int(OSSL_PKEY_PARAM_MAX_SIZE, nullptr),
                                         OSSL_PARAM_utf8_string(OSSL_PKEY_PARAM_DEFAULT_DIGEST, nullptr, 0),
                                         HX_RSA_NUMBER_TYPES,
                                         HX_RSA_PRIVATE_NUMBER_TYPES,
                                         HX_RSA_EXTRA_NUMBER_TYPES,
                                         OSSL_PARAM_END};
  return kGettable;
}

const OSSL_PARAM* RsaKey::NumberTypes(int selection) {
  static const OSSL_PARAM kPublic[] = {HX_RSA_NUMBER_TYPES, OSSL_PARAM_END};
  static const OSSL_PARAM kAll[] = {HX_RSA_NUMBER_TYPES, HX_RSA_PRIVATE_NUMBER_TYPES, HX_RSA_EXTRA_NUMBER_TYPES,
                                    OSSL_PARAM_END};
  if ((selection & OSSL_KEYMGMT_SELECT_KEYPAIR) == 0) return nullptr;
  return WantsPrivate(selection) ? kAll : kPublic;
}

// Each requested half is tested by itself, so selecting both needs both; a selection without key
// bits holds even for an empty key.
bool RsaKey::Has(int selection) const {
  if ((selection & OSSL_KEYMGMT_SELECT_KEYPAIR) == 0) return true;  // RSA has no domain parameters
  if ((selection & OSSL_KEYMGMT_SELECT_PUBLIC_KEY) != 0 && empty()) return false;
  if (WantsPrivate(selection) && !hasPrivate()) return false;
  return true;
}

// An empty key matches nothing, not even another empty one. The moduli are compared whatever the
// selection.
bool RsaKey::Matches(const RsaKey& other, int selection) const {
  if (empty() || other.empty()) return false;
  const Numbers mine = NumbersOf(hasPrivate() ? private_.get() : public_.get());
  const Numbers theirs = NumbersOf(other.hasPrivate() ? other.private_.get() : other.public_.get());
  if (BN_cmp(mine[N], theirs[N]) != 0) return false;
  if ((selection & OSSL_KEYMGMT_SELECT_KEYPAIR) == 0) return true;
  // Public takes precedence: with both halves selected, e decides and d is not compared, so a
  // public key can match its own private key. With only the private half selected, a missing d on
  // either side is a mismatch.
  if ((selection & OSSL_KEYMGMT_SELECT_PUBLIC_KEY) != 0) return BN_cmp(mine[E], theirs[E]) == 0;
  return mine[D] != nullptr && theirs[D] != nullptr && BN_cmp(mine[D], theirs[D]) == 0;
}

// The gate the init functions go through. Success adds a reference for the context, and the caller
// keeps its own.
RsaKeyRef OperationKey(void* keydata, bool needsPrivate) {
  auto* key = static_cast<RsaKey*>(keydata);
  if (key == nullptr || key->empty() || (needsPrivate && !key->hasPrivate())) {
    // The reason follows the need, not the cause: an empty key given for a private operation is
    // also reported as not a private key.
    ERR_raise(ERR_LIB_PROV, needsPrivate ? PROV_R_NOT_A_PRIVATE_KEY : PROV_R_NO_KEY_SET);
    return RsaKeyRef();
  }
  return RsaKeyRef(key);
}

// Always taken from the public object, which every filled key has, so it works without a private
// part.
int RsaKey::size() const { return empty() ? 0 : RSA_size(public_.get()); }

}  // namespace hx::provider
