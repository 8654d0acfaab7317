#pragma once
// The padding parameters that signature and encryption contexts share, in the forms
// OpenSSL's applications pass them: numbers or names.
#include <openssl/core.h>
#include <openssl/types.h>

#include <optional>

#include "hx/platform/openssl_handles.hpp"

namespace hx::provider {

// "pad-mode": OpenSSL's RSA_*_PADDING number, or its name ("pkcs1", "pss", "oaep",
// "none", "x931").
std::optional<int> PadModeFrom(const OSSL_PARAM& param);
// Answers "pad-mode" in the form the caller asked for.
bool SetPadMode(OSSL_PARAM& param, int mode);

// "saltlen": a length, or RSA_PSS_SALTLEN_DIGEST/_AUTO/_MAX by number or as
// "digest", "auto", "max".
std::optional<int> SaltLengthFrom(const OSSL_PARAM& param);
bool SetSaltLength(OSSL_PARAM& param, int saltLength);

// The digest a name parameter names, fetched with the properties parameter when
// there is one, else with `defaultProperties`; null, with an error raised, for an
// unknown name.
platform::MdPtr FetchDigest(OSSL_LIB_CTX* libctx, const OSSL_PARAM& name, const OSSL_PARAM* properties,
                            const char* defaultProperties = nullptr);
platform::MdPtr FetchDigest(OSSL_LIB_CTX* libctx, const char* name, const char* properties);

// `md` when it is one that OpenSSL's default provider signs with; null, with an
// error raised, otherwise (or when md is null).
platform::MdPtr SignatureDigest(platform::MdPtr md);

// Another reference to the same digest, for a copied context.
platform::MdPtr SharedDigest(const platform::MdPtr& md);

}  // namespace hx::provider
