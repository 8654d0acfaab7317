#pragma once
// Owning handles for the OpenSSL objects of the CryptoAPI stand-in.
#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/evp.h>

#include <memory>

#include "hx/platform/openssl_handles.hpp"

namespace hx::capi::detail {

using platform::OpenSslDeleter;

using platform::BnCtxPtr;
using platform::BnPtr;
using platform::PkeyCtxPtr;
using platform::PkeyPtr;
using BioPtr = std::unique_ptr<BIO, OpenSslDeleter<BIO_free_all>>;

}  // namespace hx::capi::detail
