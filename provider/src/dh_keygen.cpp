// Diffie-Hellman generation: the default provider's domain parameters, OpenSSL's key
// generation with the board method.
#include "dh_keygen.hpp"

#include <openssl/core_dispatch.h>
#include <openssl/core_names.h>
#include <openssl/dh.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/proverr.h>

#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include "offload_dh_method.hpp"
#include "provider_context.hpp"

namespace hx::provider {

using platform::BnPtr;
using platform::ParamBldPtr;
using platform::PkeyCtxPtr;
using platform::PkeyPtr;
using platform::WipedParamsPtr;

namespace {

// The domain parameters of `key` without their private-value length, which a
// template does not pass on (a generation's own setting does).
WipedParamsPtr DomainOf(EVP_PKEY* key) {
  OSSL_PARAM* params = nullptr;
  if (EVP_PKEY_todata(key, EVP_PKEY_KEY_PARAMETERS, &params) != 1) return nullptr;
  for (OSSL_PARAM* p = params; p->key != nullptr; ++p) {
    if (std::strcmp(p->key, OSSL_PKEY_PARAM_DH_PRIV_LEN) == 0) {
      // Rename it out of the way: the array stays as OpenSSL allocated it.
      p->key = "helixor-unused";
    }
  }
  return WipedParamsPtr(params);
}

}  // namespace

DhKeyGeneration* DhKeyGeneration::New(OSSL_LIB_CTX* libctx, int selection, const OSSL_PARAM params[]) {
  if ((selection & (OSSL_KEYMGMT_SELECT_KEYPAIR | OSSL_KEYMGMT_SELECT_DOMAIN_PARAMETERS)) == 0) return nullptr;
  std::unique_ptr<DhKeyGeneration> generation(new DhKeyGeneration(libctx, selection));
  generation->settingsCheck_ = generation->DefaultGeneration(generation->wantsKeyPair(), nullptr);
  if (!generation->settingsCheck_ || !generation->SetParams(params)) return nullptr;
  return generation.release();
}

bool DhKeyGeneration::wantsKeyPair() const { return (selection_ & OSSL_KEYMGMT_SELECT_KEYPAIR) != 0; }

bool DhKeyGeneration::SetParams(const OSSL_PARAM params[]) {
  if (params == nullptr || params->key == nullptr) return true;
  if (EVP_PKEY_CTX_set_params(settingsCheck_.get(), params) != 1) return false;
  WipedParamsPtr copy(OSSL_PARAM_dup(params));
  if (!copy) return false;
  settings_.push_back(std::move(copy));
  return true;
}

bool DhKeyGeneration::SetTemplate(const DhKey& templ) {
  if (templ.empty() || EVP_PKEY_up_ref(templ.numbers()) != 1) return false;
  template_.reset(templ.numbers());
  return true;
}

PkeyCtxPtr DhKeyGeneration::DefaultGeneration(bool keyPair, EVP_PKEY* templ) const {
  PkeyCtxPtr ctx(templ != nullptr ? EVP_PKEY_CTX_new_from_pkey(libctx_, templ, kDefaultProviderQuery)
                                  : EVP_PKEY_CTX_new_from_name(libctx_, "DH", kDefaultProviderQuery));
  if (!ctx || (keyPair ? EVP_PKEY_keygen_init(ctx.get()) : EVP_PKEY_paramgen_init(ctx.get())) != 1) return nullptr;
  for (const WipedParamsPtr& setting : settings_) {
    if (EVP_PKEY_CTX_set_params(ctx.get(), setting.get()) != 1) return nullptr;
  }
  return ctx;
}

PkeyPtr DhKeyGeneration::DomainParameters() const {
  if (template_) {
    const WipedParamsPtr domain = DomainOf(template_.get());
    return domain ? DefaultDhKeyFromData(libctx_, EVP_PKEY_KEY_PARAMETERS, domain.get()) : nullptr;
  }
  // Without a template the default provider makes a key pair only on a named group
  // (named, or chosen by size with type "group"): those parameters, looked up.
  bool group = false;
  for (const WipedParamsPtr& setting : settings_) {
    const OSSL_PARAM* p = nullptr;
    if (OSSL_PARAM_locate_const(setting.get(), OSSL_PKEY_PARAM_GROUP_NAME) != nullptr) group = true;
    const char* type = nullptr;
    if ((p = OSSL_PARAM_locate_const(setting.get(), OSSL_PKEY_PARAM_FFC_TYPE)) != nullptr &&
        OSSL_PARAM_get_utf8_string_ptr(p, &type) == 1 && std::strcmp(type, "group") == 0) {
      group = true;
    }
  }
  if (!group) return nullptr;
  const PkeyCtxPtr lookup = DefaultGeneration(false, nullptr);
  EVP_PKEY* domain = nullptr;
  if (!lookup || EVP_PKEY_generate(lookup.get(), &domain) != 1) return nullptr;
  return PkeyPtr(domain);
}

DhKey* DhKeyGeneration::GenerateKeyPair(EVP_PKEY* domainKey) const {
  WipedParamsPtr domain = DomainOf(domainKey);
  if (!domain) return nullptr;
  std::optional<int> privateLength;
  for (const WipedParamsPtr& setting : settings_) {
    const OSSL_PARAM* p = OSSL_PARAM_locate_const(setting.get(), OSSL_PKEY_PARAM_DH_PRIV_LEN);
    int length = 0;
    if (p != nullptr && OSSL_PARAM_get_int(p, &length) == 1) privateLength = length;
  }
  const PkeyPtr params = DefaultDhKeyFromData(libctx_, EVP_PKEY_KEY_PARAMETERS, domain.get());
  DhKey::DhPtr dh = BoardDhOf(libctx_, params.get());
  if (!dh) return nullptr;
  if (privateLength && *privateLength > 0 && DH_set_length(dh.get(), *privateLength) != 1) return nullptr;
  if (DH_generate_key(dh.get()) != 1) return nullptr;

  // The key of the default provider with these numbers.
  const BIGNUM *y = nullptr, *x = nullptr;
  DH_get0_key(dh.get(), &y, &x);
  const ParamBldPtr builder(OSSL_PARAM_BLD_new());
  if (!builder || OSSL_PARAM_BLD_push_BN(builder.get(), OSSL_PKEY_PARAM_PUB_KEY, y) != 1 ||
      OSSL_PARAM_BLD_push_BN(builder.get(), OSSL_PKEY_PARAM_PRIV_KEY, x) != 1 ||
      (privateLength && *privateLength > 0 &&
       OSSL_PARAM_BLD_push_int(builder.get(), OSSL_PKEY_PARAM_DH_PRIV_LEN, *privateLength) != 1)) {
    return nullptr;
  }
  const WipedParamsPtr keys(OSSL_PARAM_BLD_to_param(builder.get()));
  // The merged array points into the other two, which own the values.
  const std::unique_ptr<OSSL_PARAM, platform::OpenSslDeleter<OSSL_PARAM_free>> all(
      keys ? OSSL_PARAM_merge(domain.get(), keys.get()) : nullptr);
  PkeyPtr numbers = all ? DefaultDhKeyFromData(libctx_, EVP_PKEY_KEYPAIR, all.get()) : nullptr;
  if (!numbers) return nullptr;
  return DhKey::Holding(libctx_, std::move(numbers), std::move(dh));
}

DhKey* DhKeyGeneration::Generate() const {
  if (wantsKeyPair()) {
    // A failure here is met again, with the same errors, by the default provider's
    // own generation below: what went wrong is told as it tells it.
    ERR_set_mark();
    const PkeyPtr domain = DomainParameters();
    DhKey* key = domain ? GenerateKeyPair(domain.get()) : nullptr;
    ERR_pop_to_mark();
    if (key != nullptr) return key;
  }
  // Everything else is the default provider's own generation.
  const PkeyCtxPtr ctx = DefaultGeneration(wantsKeyPair(), template_.get());
  EVP_PKEY* generated = nullptr;
  if (!ctx || EVP_PKEY_generate(ctx.get(), &generated) != 1) return nullptr;
  DhKey* key = DhKey::Holding(libctx_, PkeyPtr(generated));
  if (key == nullptr) ERR_raise(ERR_LIB_PROV, ERR_R_MALLOC_FAILURE);
  return key;
}

}  // namespace hx::provider
