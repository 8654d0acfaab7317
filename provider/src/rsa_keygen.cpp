// Key generation by the default provider, in this provider's child library context.
#include "rsa_keygen.hpp"

#include <openssl/core_dispatch.h>
#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/proverr.h>

#include "provider_context.hpp"

namespace hx::provider {

using platform::ParamBldPtr;
using platform::PkeyCtxPtr;
using platform::PkeyPtr;
using platform::WipedParamsPtr;

// Generates RSA keys by collecting the modulus size, the number of primes and an optional public
// exponent, then having another provider make the key and copying its numbers into an RsaKey.
// SetParams may run several times before Generate: a setting missing from a call keeps its earlier
// value or its default, and a null array changes nothing. The size check runs on each non-null
// call, whether or not the call names a size.
bool RsaKeyGeneration::SetParams(const OSSL_PARAM params[]) {
  if (params == nullptr) return true;
  const OSSL_PARAM* p = nullptr;
  if ((p = OSSL_PARAM_locate_const(params, OSSL_PKEY_PARAM_RSA_BITS)) != nullptr &&
      OSSL_PARAM_get_size_t(p, &bits_) != 1) {
    return false;
  }
  if (bits_ < kMinimumBits) {  // refused when set, as the default provider does
    ERR_raise(ERR_LIB_PROV, PROV_R_KEY_SIZE_TOO_SMALL);
    return false;
  }
  if ((p = OSSL_PARAM_locate_const(params, OSSL_PKEY_PARAM_RSA_PRIMES)) != nullptr &&
      OSSL_PARAM_get_size_t(p, &primes_) != 1) {
    return false;
  }
  if ((p = OSSL_PARAM_locate_const(params, OSSL_PKEY_PARAM_RSA_E)) != nullptr) {
    BIGNUM* e = nullptr;
    // With e null, OpenSSL allocates the number; publicExponent_ then owns it and frees the one
    // set before.
    if (OSSL_PARAM_get_BN(p, &e) != 1) return false;
    publicExponent_.reset(e);
  }
  return true;
}

const OSSL_PARAM* RsaKeyGeneration::SettableParams() {
  static const OSSL_PARAM kSettable[] = {OSSL_PARAM_size_t(OSSL_PKEY_PARAM_RSA_BITS, nullptr),
                                         OSSL_PARAM_size_t(OSSL_PKEY_PARAM_RSA_PRIMES, nullptr),
                                         OSSL_PARAM_BN(OSSL_PKEY_PARAM_RSA_E, nullptr, 0), OSSL_PARAM_END};
  return kSettable;
}

RsaKey* RsaKeyGeneration::Generate() const {
  RsaKey* key = RsaKey::New(libctx_);
  // A selection without either half of a key pair yields an empty key, not an error.
  if (key == nullptr || (selection_ & OSSL_KEYMGMT_SELECT_KEYPAIR) == 0) return key;

  const ParamBldPtr builder(OSSL_PARAM_BLD_new());
  WipedParamsPtr settings;
  if (builder && OSSL_PARAM_BLD_push_size_t(builder.get(), OSSL_PKEY_PARAM_RSA_BITS, bits_) == 1 &&
      OSSL_PARAM_BLD_push_size_t(builder.get(), OSSL_PKEY_PARAM_RSA_PRIMES, primes_) == 1 &&
      (!publicExponent_ || OSSL_PARAM_BLD_push_BN(builder.get(), OSSL_PKEY_PARAM_RSA_E, publicExponent_.get()) == 1)) {
    settings.reset(OSSL_PARAM_BLD_to_param(builder.get()));
  }
  // The property query steers the fetch to the default provider; without it, the lookup could come
  // back to this provider's own RSA key management.
  const PkeyCtxPtr ctx(EVP_PKEY_CTX_new_from_name(libctx_, "RSA", kDefaultProviderQuery));
  EVP_PKEY* generated = nullptr;
  if (settings && ctx && EVP_PKEY_keygen_init(ctx.get()) == 1 &&
      EVP_PKEY_CTX_set_params(ctx.get(), settings.get()) == 1) {
    EVP_PKEY_generate(ctx.get(), &generated);
  }
  const PkeyPtr pkey(generated);
  OSSL_PARAM* numbers = nullptr;
  if (pkey && EVP_PKEY_todata(pkey.get(), EVP_PKEY_KEYPAIR, &numbers) == 1) {
    const WipedParamsPtr owned(numbers);
    if (key->Import(OSSL_KEYMGMT_SELECT_KEYPAIR, owned.get())) return key;
  }
  // This is the only reference, so dropping it destroys the still empty key.
  key->Unref();
  ERR_raise(ERR_LIB_PROV, PROV_R_FAILED_TO_GENERATE_KEY);
  return nullptr;
}

}  // namespace hx::provider
