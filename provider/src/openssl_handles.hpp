#pragma once
// Owning handles for the OpenSSL objects the provider creates, and a byte buffer for
// values that must not outlive their use (plaintexts, encoded messages, premasters).
#include <openssl/bn.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/params.h>

#include <cstdint>
#include <memory>
#include <span>

#include "hx/platform/openssl_handles.hpp"

namespace hx::provider {

using platform::OpenSslDeleter;

using platform::BnPtr;
using platform::PkeyCtxPtr;
using platform::PkeyPtr;
using MdPtr = std::unique_ptr<EVP_MD, OpenSslDeleter<EVP_MD_free>>;
using MdCtxPtr = std::unique_ptr<EVP_MD_CTX, OpenSslDeleter<EVP_MD_CTX_free>>;
using ParamBldPtr = std::unique_ptr<OSSL_PARAM_BLD, OpenSslDeleter<OSSL_PARAM_BLD_free>>;
using LibCtxPtr = std::unique_ptr<OSSL_LIB_CTX, OpenSslDeleter<OSSL_LIB_CTX_free>>;

// A parameter array that may carry private numbers: every value is wiped before the
// array is freed.
void FreeParamsWiped(OSSL_PARAM* params);
using WipedParamsPtr = std::unique_ptr<OSSL_PARAM, OpenSslDeleter<FreeParamsWiped>>;

// A fixed-size byte buffer wiped when it goes. Throws std::bad_alloc.
class SecretBuffer {
 public:
  explicit SecretBuffer(std::size_t size);
  ~SecretBuffer();
  SecretBuffer(const SecretBuffer&) = delete;
  SecretBuffer& operator=(const SecretBuffer&) = delete;

  std::uint8_t* data() { return bytes_; }
  const std::uint8_t* data() const { return bytes_; }
  std::size_t size() const { return size_; }
  std::span<std::uint8_t> span() { return {bytes_, size_}; }
  std::span<const std::uint8_t> span() const { return {bytes_, size_}; }

 private:
  std::uint8_t* bytes_;
  std::size_t size_;
};

}  // namespace hx::provider
