#pragma once
// What one loaded instance of the provider keeps: the library context it fetches the
// algorithms it uses itself from (digests, random numbers, key generation by the
// default provider). It is a child of the context the provider was loaded into, so
// it sees the providers the application loaded there.
#include <openssl/core.h>
#include <openssl/types.h>

#include <utility>

#include "hx/platform/openssl_handles.hpp"

namespace hx::provider {

// The property query that reaches OpenSSL's default provider, for the work this
// provider hands to it.
inline constexpr const char* kDefaultProviderQuery = "provider=default";

class ProviderContext {
 public:
  // Null when the child context cannot be made.
  static ProviderContext* New(const OSSL_CORE_HANDLE* handle, const OSSL_DISPATCH* in) noexcept;

  OSSL_LIB_CTX* libctx() const { return libctx_.get(); }

 private:
  explicit ProviderContext(platform::LibCtxPtr libctx) : libctx_(std::move(libctx)) {}
  platform::LibCtxPtr libctx_;
};

}  // namespace hx::provider
