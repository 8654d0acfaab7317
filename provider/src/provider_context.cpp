// The provider instance's child library context.
#include "provider_context.hpp"

#include <openssl/provider.h>

#include <new>

namespace hx::provider {

using platform::LibCtxPtr;

// Makes the child library context first, then the object that owns it; when either fails, the
// caller gets null.
ProviderContext* ProviderContext::New(const OSSL_CORE_HANDLE* handle, const OSSL_DISPATCH* in) noexcept {
  LibCtxPtr libctx(OSSL_LIB_CTX_new_child(handle, in));
  if (!libctx) return nullptr;
  return new (std::nothrow) ProviderContext(std::move(libctx));
}

}  // namespace hx::provider
