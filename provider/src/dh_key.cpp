// The provider's Diffie-Hellman key: the default provider's key for its numbers, and
// the DH object that computes with them on the board.
#include "dh_key.hpp"

#include <openssl/core_dispatch.h>
#include <openssl/core_names.h>
#include <openssl/dh.h>
#include <openssl/err.h>
#include <openssl/evp.h>

#include "offload_dh_method.hpp"
#include "provider_context.hpp"

namespace hx::provider {

using platform::BnPtr;
using platform::PkeyCtxPtr;
using platform::PkeyPtr;
using platform::WipedParamsPtr;

namespace {

// A selection with none of these bits asks nothing of a Diffie-Hellman key: Import and Export
// refuse it, while Has and Validate answer true.
constexpr int kPossibleSelections = OSSL_KEYMGMT_SELECT_KEYPAIR | OSSL_KEYMGMT_SELECT_DOMAIN_PARAMETERS;

// The value starts out null so that OpenSSL allocates the number, and the caller owns that copy. A
// null result covers both a null key and a number the key lacks, which lets Has and Matches use it
// as a test of presence.
BnPtr NumberOf(const EVP_PKEY* key, const char* name) {
  BIGNUM* value = nullptr;
  if (key == nullptr || EVP_PKEY_get_bn_param(key, name, &value) != 1) return nullptr;
  return BnPtr(value);
}

// A context of the default provider on `key`, for its checks.
PkeyCtxPtr CheckContext(OSSL_LIB_CTX* libctx, EVP_PKEY* key) {
  return PkeyCtxPtr(EVP_PKEY_CTX_new_from_pkey(libctx, key, kDefaultProviderQuery));
}

}  // namespace

PkeyPtr DefaultDhKeyFromData(OSSL_LIB_CTX* libctx, int selection, const OSSL_PARAM params[]) {
  const PkeyCtxPtr ctx(EVP_PKEY_CTX_new_from_name(libctx, "DH", kDefaultProviderQuery));
  EVP_PKEY* made = nullptr;
  // The cast is there because EVP_PKEY_fromdata takes a non-const array.
  if (!ctx || EVP_PKEY_fromdata_init(ctx.get()) != 1 ||
      EVP_PKEY_fromdata(ctx.get(), &made, selection, const_cast<OSSL_PARAM*>(params)) != 1) {
    return nullptr;
  }
  return PkeyPtr(made);
}

// EVP_PKEY_KEYPAIR takes in the domain parameters too. Generation passes a key with domain
// parameters alone and has DH_generate_key fill in the pair on the object returned here.
DhKey::DhPtr BoardDhOf(OSSL_LIB_CTX* libctx, EVP_PKEY* key) {
  // A fresh copy of the numbers is handed over as OpenSSL's DH object, which belongs
  // to `libctx`: the private value OpenSSL draws comes from it.
  OSSL_PARAM* numbers = nullptr;
  if (key == nullptr || EVP_PKEY_todata(key, EVP_PKEY_KEYPAIR, &numbers) != 1) return nullptr;
  const WipedParamsPtr owned(numbers);
  const PkeyPtr copy = DefaultDhKeyFromData(libctx, EVP_PKEY_KEYPAIR, owned.get());
  // The get1 call returns a reference of its own, so the DH object outlives `copy`, which is
  // released on return.
  DH* dh = copy ? EVP_PKEY_get1_DH(copy.get()) : nullptr;
  if (dh == nullptr) return nullptr;
  // Ownership is taken before the method is set, so that a failure below still frees the object.
  DhKey::DhPtr computing(dh, DH_free);
  const DH_METHOD* method = BoardDhMethod();
  if (method == nullptr || DH_set_method(dh, method) != 1) return nullptr;
  return computing;
}

DhKey* DhKey::New(OSSL_LIB_CTX* libctx) noexcept {
  try {
    return new DhKey(libctx);
  } catch (...) {
    return nullptr;
  }
}

// Both arguments are taken by value: when the allocation fails they are released here, and the
// caller has given them up either way. No lock is needed for `dh_`, since no other thread knows
// the new key yet.
DhKey* DhKey::Holding(OSSL_LIB_CTX* libctx, PkeyPtr numbers, DhPtr dh) noexcept {
  DhKey* key = New(libctx);
  if (key == nullptr) return nullptr;
  key->numbers_ = std::move(numbers);
  key->dh_ = std::move(dh);
  return key;
}

DhKey* DhKey::Ref() noexcept {
  // Relaxed order is enough, because the caller already has a reference that keeps the key alive.
  references_.fetch_add(1, std::memory_order_relaxed);
  return this;
}

void DhKey::Unref() noexcept {
  // fetch_sub returns the count before the subtraction: with two references the first call sees 2
  // and leaves the key, the second sees 1 and deletes it. The acquire-release order makes the
  // other holders' writes visible before the destructor runs.
  if (references_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
}

bool DhKey::Import(int selection, const OSSL_PARAM params[]) {
  if (!empty() || (selection & kPossibleSelections) == 0 || params == nullptr) return false;
  // The new numbers are made before anything is changed, so a failed import leaves the key empty
  // and open to another try.
  PkeyPtr numbers = DefaultDhKeyFromData(libctx_, selection, params);
  if (!numbers) return false;
  const std::lock_guard lock(dhMutex_);
  numbers_ = std::move(numbers);
  dh_.reset();
  return true;
}

bool DhKey::Export(int selection, OSSL_CALLBACK* callback, void* callbackArg) const {
  if (empty() || (selection & kPossibleSelections) == 0) return false;
  return EVP_PKEY_export(numbers_.get(), selection, callback, callbackArg) == 1;
}

WipedParamsPtr DhKey::ToParams(int selection) const {
  OSSL_PARAM* params = nullptr;
  if (empty() || EVP_PKEY_todata(numbers_.get(), selection | OSSL_KEYMGMT_SELECT_ALL_PARAMETERS, &params) != 1) {
    return nullptr;
  }
  return WipedParamsPtr(params);
}

bool DhKey::GetParams(OSSL_PARAM params[]) const {
  return !empty() && EVP_PKEY_get_params(numbers_.get(), params) == 1;
}

bool DhKey::SetParams(const OSSL_PARAM params[]) {
  if (empty()) {
    ERR_raise(ERR_LIB_DH, DH_R_NO_PARAMETERS_SET);
    return false;
  }
  const std::lock_guard lock(dhMutex_);
  // The DH object holds a copy of the old numbers, so it is dropped before the change, even if the
  // change then fails. ComputingDh makes a new one on demand, and holders of the old pointer keep
  // their object.
  dh_.reset();
  return EVP_PKEY_set_params(numbers_.get(), const_cast<OSSL_PARAM*>(params)) == 1;
}

bool DhKey::Has(int selection) const {
  if ((selection & kPossibleSelections) == 0) return true;
  if (empty()) return false;
  bool has = true;
  if ((selection & OSSL_KEYMGMT_SELECT_PUBLIC_KEY) != 0) has = has && NumberOf(numbers(), OSSL_PKEY_PARAM_PUB_KEY);
  if ((selection & OSSL_KEYMGMT_SELECT_PRIVATE_KEY) != 0) has = has && NumberOf(numbers(), OSSL_PKEY_PARAM_PRIV_KEY);
  // Only p and g are required; a group without q still counts as present.
  if ((selection & OSSL_KEYMGMT_SELECT_DOMAIN_PARAMETERS) != 0) {
    has = has && NumberOf(numbers(), OSSL_PKEY_PARAM_FFC_P) && NumberOf(numbers(), OSSL_PKEY_PARAM_FFC_G);
  }
  return has;
}

bool DhKey::Matches(const DhKey& other, int selection) const {
  if (empty() || other.empty()) return false;
  bool matches = true;
  if ((selection & OSSL_KEYMGMT_SELECT_KEYPAIR) != 0) {
    // The public values when both have one, else the private values.
    bool checked = false;
    for (const auto& [part, name] : {std::pair{OSSL_KEYMGMT_SELECT_PUBLIC_KEY, OSSL_PKEY_PARAM_PUB_KEY},
                                     std::pair{OSSL_KEYMGMT_SELECT_PRIVATE_KEY, OSSL_PKEY_PARAM_PRIV_KEY}}) {
      // One comparison decides. For a full key against a public-only one, the public values are
      // compared and the private ones skipped; if either key had no public value, the loop would
      // go on to the private ones.
      if (checked || (selection & part) == 0) continue;
      const BnPtr mine = NumberOf(numbers(), name), theirs = NumberOf(other.numbers(), name);
      if (mine && theirs) {
        matches = matches && BN_cmp(mine.get(), theirs.get()) == 0;
        checked = true;
      }
    }
    // With no value that both keys have, nothing shows them equal, so the answer is no match.
    matches = matches && checked;
  }
  if ((selection & OSSL_KEYMGMT_SELECT_DOMAIN_PARAMETERS) != 0) {
    // EVP_PKEY_parameters_eq can also return negative values for failures; comparing with 1 counts
    // those as a mismatch.
    matches = matches && EVP_PKEY_parameters_eq(numbers(), other.numbers()) == 1;
  }
  return matches;
}

bool DhKey::Validate(int selection, int checkType) const {
  if ((selection & kPossibleSelections) == 0) return true;
  if (empty()) return false;
  const PkeyCtxPtr ctx = CheckContext(libctx_, numbers());
  if (!ctx) return false;
  // The quick form exists for the parameter and public checks only; the private and pairwise
  // checks below run in full whatever `checkType` says. After the first failure the remaining
  // checks are skipped.
  const bool quick = checkType == OSSL_KEYMGMT_VALIDATE_QUICK_CHECK;
  bool valid = true;
  if ((selection & OSSL_KEYMGMT_SELECT_DOMAIN_PARAMETERS) != 0) {
    valid = valid && (quick ? EVP_PKEY_param_check_quick(ctx.get()) : EVP_PKEY_param_check(ctx.get())) == 1;
  }
  if ((selection & OSSL_KEYMGMT_SELECT_PUBLIC_KEY) != 0) {
    valid = valid && (quick ? EVP_PKEY_public_check_quick(ctx.get()) : EVP_PKEY_public_check(ctx.get())) == 1;
  }
  if ((selection & OSSL_KEYMGMT_SELECT_PRIVATE_KEY) != 0) valid = valid && EVP_PKEY_private_check(ctx.get()) == 1;
  // The pairwise check needs both halves, so both bits must be set; a selection of the public key
  // alone does not get here.
  if ((selection & OSSL_KEYMGMT_SELECT_KEYPAIR) == OSSL_KEYMGMT_SELECT_KEYPAIR) {
    valid = valid && EVP_PKEY_pairwise_check(ctx.get()) == 1;
  }
  return valid;
}

DhKey::DhPtr DhKey::ComputingDh() const {
  const std::lock_guard lock(dhMutex_);
  // Made under the lock, so that threads asking at once share one object. A failure leaves `dh_`
  // null, and the next call tries again.
  if (!dh_ && !empty()) dh_ = BoardDhOf(libctx_, numbers_.get());
  return dh_;
}

BnPtr DhKey::PublicValue() const { return NumberOf(numbers(), OSSL_PKEY_PARAM_PUB_KEY); }

}  // namespace hx::provider
