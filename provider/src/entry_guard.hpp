#pragma once
// The provider's C entry points run their bodies through Guarded, so that no
// exception reaches OpenSSL: one becomes an OpenSSL error and the entry point's
// failure value.
#include <openssl/err.h>

#include <new>

namespace hx::provider {

template <typename Result, typename Body>
Result Guarded(Result failure, Body&& body) noexcept {
  try {
    return body();
  } catch (const std::bad_alloc&) {
    ERR_raise(ERR_LIB_PROV, ERR_R_MALLOC_FAILURE);
  } catch (...) {
    ERR_raise(ERR_LIB_PROV, ERR_R_INTERNAL_ERROR);
  }
  return failure;
}

}  // namespace hx::provider
