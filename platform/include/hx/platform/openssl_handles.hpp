#pragma once
// Owning handles for the OpenSSL objects several components create (header only; the
// components that include it link OpenSSL themselves).
#include <openssl/bn.h>
#include <openssl/evp.h>

#include <memory>

namespace hx::platform {

template <auto FreeFn>
struct OpenSslDeleter {
  template <typename T>
  void operator()(T* object) const {
    FreeFn(object);
  }
};

// BN_clear_free: numbers may hold private values.
using BnPtr = std::unique_ptr<BIGNUM, OpenSslDeleter<BN_clear_free>>;
using BnCtxPtr = std::unique_ptr<BN_CTX, OpenSslDeleter<BN_CTX_free>>;
using PkeyPtr = std::unique_ptr<EVP_PKEY, OpenSslDeleter<EVP_PKEY_free>>;
using PkeyCtxPtr = std::unique_ptr<EVP_PKEY_CTX, OpenSslDeleter<EVP_PKEY_CTX_free>>;

}  // namespace hx::platform
