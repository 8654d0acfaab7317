/*
 * Loads OpenSSL's default and legacy providers into a library context of its own and fetches the
 * ciphers, digests and HMAC from it. The first call of Algorithms() builds the one store, and
 * later calls return the same pointers. A fetch that fails leaves a null pointer, which callers
 * have to test for.
 */
#include "crypto_algorithms.hpp"

#include <openssl/err.h>
#include <openssl/provider.h>

namespace hx::engines::detail {

namespace {

class AlgorithmStore {
 public:
  AlgorithmStore() {
    context_ = OSSL_LIB_CTX_new();
    if (context_ == nullptr) {
      return;
    }
    defaultProvider_ = OSSL_PROVIDER_load(context_, "default");
    legacyProvider_ = OSSL_PROVIDER_load(context_, "legacy");
    if (legacyProvider_ == nullptr) {
      ERR_clear_error();  // not installed: single DES takes the fallback
    }
    algorithms_.desEde3Cbc = EVP_CIPHER_fetch(context_, "DES-EDE3-CBC", nullptr);
    algorithms_.md5 = EVP_MD_fetch(context_, "MD5", nullptr);
    algorithms_.sha1 = EVP_MD_fetch(context_, "SHA1", nullptr);
    algorithms_.hmac = EVP_MAC_fetch(context_, "HMAC", nullptr);
    // DES-CBC comes from the legacy provider, so without it the fetch could only fail and leave an
    // error queued.
    if (legacyProvider_ != nullptr) {
      algorithms_.desCbc = EVP_CIPHER_fetch(context_, "DES-CBC", nullptr);
    }
  }

  ~AlgorithmStore() {
    // Released in the reverse order of set-up: algorithms, then providers, then the context they
    // belong to. The EVP free functions accept null, so a partly filled store needs no tests here.
    EVP_CIPHER_free(algorithms_.desCbc);
    EVP_CIPHER_free(algorithms_.desEde3Cbc);
    EVP_MD_free(algorithms_.md5);
    EVP_MD_free(algorithms_.sha1);
    EVP_MAC_free(algorithms_.hmac);
    if (legacyProvider_ != nullptr) {
      OSSL_PROVIDER_unload(legacyProvider_);
    }
    if (defaultProvider_ != nullptr) {
      OSSL_PROVIDER_unload(defaultProvider_);
    }
    OSSL_LIB_CTX_free(context_);
  }

  AlgorithmStore(const AlgorithmStore&) = delete;
  AlgorithmStore& operator=(const AlgorithmStore&) = delete;

  const CryptoAlgorithms& Get() const { return algorithms_; }

 private:
  OSSL_LIB_CTX* context_ = nullptr;
  OSSL_PROVIDER* defaultProvider_ = nullptr;
  OSSL_PROVIDER* legacyProvider_ = nullptr;
  CryptoAlgorithms algorithms_;
};

}  // namespace

const CryptoAlgorithms& Algorithms() {
  // Constructed once, thread-safely; destroyed at exit before OpenSSL's own
  // clean-up, which was registered earlier.
  static const AlgorithmStore store;
  return store.Get();
}

}  // namespace hx::engines::detail
