#pragma once
// The provider's openssl.cnf section as texts: OpenSSL hands each setting of the
// section to the provider by its name.
#include <openssl/core.h>
#include <openssl/core_dispatch.h>

#include <span>

namespace hx::provider {

// values[i] <- the text of the setting names[i], or null when the section does not
// name it (or the core cannot be asked). The texts stay OpenSSL's, valid while the
// provider is loaded.
void ReadSectionTexts(OSSL_FUNC_core_get_params_fn* getParams, const OSSL_CORE_HANDLE* handle,
                      std::span<const char* const> names, std::span<const char*> values);

}  // namespace hx::provider
