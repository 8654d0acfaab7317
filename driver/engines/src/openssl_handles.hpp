#pragma once
// Owning handles for the OpenSSL objects the engines use.
#include <openssl/bn.h>
#include <openssl/evp.h>

#include <memory>

#include "hx/platform/openssl_handles.hpp"

namespace hx::engines::detail {

using platform::OpenSslDeleter;

using platform::BnCtxPtr;
using platform::BnPtr;
using MontPtr = std::unique_ptr<BN_MONT_CTX, OpenSslDeleter<BN_MONT_CTX_free>>;
using CipherCtxPtr = std::unique_ptr<EVP_CIPHER_CTX, OpenSslDeleter<EVP_CIPHER_CTX_free>>;
using MacCtxPtr = std::unique_ptr<EVP_MAC_CTX, OpenSslDeleter<EVP_MAC_CTX_free>>;

// A BN_CTX frame: temporaries taken with Get() live until the frame ends.
class BnFrame {
 public:
  explicit BnFrame(BN_CTX* ctx) : ctx_(ctx) { BN_CTX_start(ctx_); }
  ~BnFrame() { BN_CTX_end(ctx_); }
  BnFrame(const BnFrame&) = delete;
  BnFrame& operator=(const BnFrame&) = delete;

  // nullptr when out of memory; BN_CTX then fails every later Get() of the frame
  // too, so checking the last one taken is enough.
  BIGNUM* Get() { return BN_CTX_get(ctx_); }

 private:
  BN_CTX* ctx_;
};

}  // namespace hx::engines::detail
