// The provider's RSA key: its numbers in and out as OpenSSL parameters, and the two
// RSA objects that compute with them.
#include "rsa_key.hpp"

#include <openssl/core_dispatch.h>
#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/proverr.h>
#include <openssl/rsa.h>

#include <array>
#include <cstddef>

#include "offload_rsa_method.hpp"

namespace hx::provider {

using platform::BnPtr;
using platform::ParamBldPtr;
using platform::WipedParamsPtr;

namespace {

// The numbers of a two-prime key, in one order for every table below.
enum Number : std::size_t { N, E, D, P, Q, DP, DQ, QINV, kNumberCount };
constexpr std::array<const char*, kNumberCount> kNumberNames = {
    OSSL_PKEY_PARAM_RSA_N,         OSSL_PKEY_PARAM_RSA_E,           OSSL_PKEY_PARAM_RSA_D,
    OSSL_PKEY_PARAM_RSA_FACTOR1,   OSSL_PKEY_PARAM_RSA_FACTOR2,     OSSL_PKEY_PARAM_RSA_EXPONENT1,
    OSSL_PKEY_PARAM_RSA_EXPONENT2, OSSL_PKEY_PARAM_RSA_COEFFICIENT1};
constexpr std::size_t kPublicNumbers = 2;  // n and e come first

constexpr const char* kDefaultDigest = "SHA256";

using Numbers = std::array<const BIGNUM*, kNumberCount>;

Numbers NumbersOf(const RSA* rsa) {
  Numbers numbers{};
  if (rsa == nullptr) return numbers;
  RSA_get0_key(rsa, &numbers[N], &numbers[E], &numbers[D]);
  RSA_get0_factors(rsa, &numbers[P], &numbers[Q]);
  RSA_get0_crt_params(rsa, &numbers[DP], &numbers[DQ], &numbers[QINV]);
  return numbers;
}

bool WantsPrivate(int selection) { return (selection & OSSL_KEYMGMT_SELECT_PRIVATE_KEY) != 0; }

std::size_t NumbersFor(int selection) { return WantsPrivate(selection) ? kNumberCount : kPublicNumbers; }

BnPtr Dup(const BIGNUM* value) { return BnPtr(value != nullptr ? BN_dup(value) : nullptr); }

// A fresh RSA object computing with `method`; null when memory runs out.
std::unique_ptr<RSA, void (*)(RSA*)> NewRsa(const RSA_METHOD* method) {
  std::unique_ptr<RSA, void (*)(RSA*)> rsa(RSA_new(), RSA_free);
  if (!rsa || method == nullptr || RSA_set_method(rsa.get(), method) != 1) return {nullptr, RSA_free};
  return rsa;
}

// RSA_set0_* take the numbers only when they succeed.
bool SetKey(RSA* rsa, BnPtr n, BnPtr e, BnPtr d) {
  if (RSA_set0_key(rsa, n.get(), e.get(), d.get()) != 1) return false;
  n.release(), e.release(), d.release();
  return true;
}

bool SetPrivateParts(RSA* rsa, std::array<BnPtr, kNumberCount>& values) {
  if (!SetKey(rsa, Dup(values[N].get()), Dup(values[E].get()), std::move(values[D]))) return false;
  if (!values[P]) return true;  // d only: OpenSSL computes without CRT, and without the offload
  if (RSA_set0_factors(rsa, values[P].get(), values[Q].get()) != 1) return false;
  values[P].release(), values[Q].release();
  if (RSA_set0_crt_params(rsa, values[DP].get(), values[DQ].get(), values[QINV].get()) != 1) return false;
  values[DP].release(), values[DQ].release(), values[QINV].release();
  return true;
}

}  // namespace

RsaKey* RsaKey::New() noexcept {
  try {
    return new RsaKey();
  } catch (...) {
    return nullptr;
  }
}

RsaKey* RsaKey::Ref() noexcept {
  references_.fetch_add(1, std::memory_order_relaxed);
  return this;
}

void RsaKey::Unref() noexcept {
  if (references_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
}

bool RsaKey::Import(int selection, const OSSL_PARAM params[]) {
  if (!empty() || (selection & OSSL_KEYMGMT_SELECT_KEYPAIR) == 0 || params == nullptr) return false;
  if (OSSL_PARAM_locate_const(params, OSSL_PKEY_PARAM_RSA_FACTOR3) != nullptr) return false;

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

  RsaPtr publicRsa = NewRsa(PublicOffloadMethod());
  if (!publicRsa || !SetKey(publicRsa.get(), Dup(values[N].get()), Dup(values[E].get()), nullptr)) return false;
  RsaPtr privateRsa{nullptr, RSA_free};
  if (values[D]) {
    privateRsa = NewRsa(PrivateOffloadMethod());
    if (!privateRsa || !SetPrivateParts(privateRsa.get(), values)) return false;
  }
  public_ = std::move(publicRsa);
  private_ = std::move(privateRsa);
  return true;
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

const OSSL_PARAM* RsaKey::GettableParams() {
  static const OSSL_PARAM kGettable[] = {OSSL_PARAM_int(OSSL_PKEY_PARAM_BITS, nullptr),
                                         OSSL_PARAM_int(OSSL_PKEY_PARAM_SECURITY_BITS, nullptr),
                                         OSSL_PARAM_int(OSSL_PKEY_PARAM_MAX_SIZE, nullptr),
                                         OSSL_PARAM_utf8_string(OSSL_PKEY_PARAM_DEFAULT_DIGEST, nullptr, 0),
                                         HX_RSA_NUMBER_TYPES,
                                         HX_RSA_PRIVATE_NUMBER_TYPES,
                                         OSSL_PARAM_END};
  return kGettable;
}

const OSSL_PARAM* RsaKey::NumberTypes(int selection) {
  static const OSSL_PARAM kPublic[] = {HX_RSA_NUMBER_TYPES, OSSL_PARAM_END};
  static const OSSL_PARAM kAll[] = {HX_RSA_NUMBER_TYPES, HX_RSA_PRIVATE_NUMBER_TYPES, OSSL_PARAM_END};
  if ((selection & OSSL_KEYMGMT_SELECT_KEYPAIR) == 0) return nullptr;
  return WantsPrivate(selection) ? kAll : kPublic;
}

bool RsaKey::Has(int selection) const {
  if ((selection & OSSL_KEYMGMT_SELECT_KEYPAIR) == 0) return true;  // RSA has no domain parameters
  if ((selection & OSSL_KEYMGMT_SELECT_PUBLIC_KEY) != 0 && empty()) return false;
  if (WantsPrivate(selection) && !hasPrivate()) return false;
  return true;
}

bool RsaKey::Matches(const RsaKey& other, int selection) const {
  if (empty() || other.empty()) return false;
  const Numbers mine = NumbersOf(hasPrivate() ? private_.get() : public_.get());
  const Numbers theirs = NumbersOf(other.hasPrivate() ? other.private_.get() : other.public_.get());
  if (BN_cmp(mine[N], theirs[N]) != 0) return false;
  if ((selection & OSSL_KEYMGMT_SELECT_KEYPAIR) == 0) return true;
  if ((selection & OSSL_KEYMGMT_SELECT_PUBLIC_KEY) != 0) return BN_cmp(mine[E], theirs[E]) == 0;
  return mine[D] != nullptr && theirs[D] != nullptr && BN_cmp(mine[D], theirs[D]) == 0;
}

RsaKeyRef OperationKey(void* keydata, bool needsPrivate) {
  auto* key = static_cast<RsaKey*>(keydata);
  if (key == nullptr || key->empty() || (needsPrivate && !key->hasPrivate())) {
    ERR_raise(ERR_LIB_PROV, needsPrivate ? PROV_R_NOT_A_PRIVATE_KEY : PROV_R_NO_KEY_SET);
    return RsaKeyRef();
  }
  return RsaKeyRef(key);
}

int RsaKey::size() const { return empty() ? 0 : RSA_size(public_.get()); }

}  // namespace hx::provider
