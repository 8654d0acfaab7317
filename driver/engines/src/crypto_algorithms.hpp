#pragma once
// The OpenSSL algorithms the engines run on, fetched once per process.
//
// The engines keep their own library context with the default provider and the
// legacy one (single DES lives there in OpenSSL 3), so that the process-wide
// default context of the daemon stays as it is.
#include <openssl/evp.h>

namespace hx::engines::detail {

struct CryptoAlgorithms {
  // Any of them is nullptr when it could not be fetched; single DES is missing
  // when the legacy provider is not installed (the cipher code then falls back
  // to OpenSSL's DES functions).
  EVP_CIPHER* desCbc = nullptr;
  EVP_CIPHER* desEde3Cbc = nullptr;
  EVP_MD* md5 = nullptr;
  EVP_MD* sha1 = nullptr;
  EVP_MAC* hmac = nullptr;
};

// Thread-safe; the first call loads the providers and fetches the algorithms.
const CryptoAlgorithms& Algorithms();

}  // namespace hx::engines::detail
