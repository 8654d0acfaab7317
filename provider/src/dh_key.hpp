#pragma once
// The provider's Diffie-Hellman key (the key management's key data). Its numbers are
// held by a key of OpenSSL's default provider in the provider's library context, to
// which everything but the arithmetic is handed: import and export, parameters
// (encoded public key, security bits, group name), validation. For computing, the
// key has an OpenSSL DH object of the same numbers with the board method
// (offload_dh_method.hpp), made when first needed and again after the key changed.
//
// The operation contexts share a key by reference counting. A key changes only by
// Import and SetParams, which OpenSSL does not run while the key is in use elsewhere.
#include <openssl/core.h>
#include <openssl/types.h>

#include <atomic>
#include <memory>
#include <mutex>

#include "hx/platform/openssl_handles.hpp"
#include "key_ref.hpp"

namespace hx::provider {

class DhKey {
 public:
  using DhPtr = std::shared_ptr<DH>;

  // An empty key of `libctx` (the provider's) with one reference; null when memory
  // runs out.
  static DhKey* New(OSSL_LIB_CTX* libctx) noexcept;
  // A key holding `numbers` (a key of the default provider), and `dh` when the
  // caller has computed with one already.
  static DhKey* Holding(OSSL_LIB_CTX* libctx, platform::PkeyPtr numbers, DhPtr dh = nullptr) noexcept;
  DhKey* Ref() noexcept;
  void Unref() noexcept;

  // As the default provider takes them. A second import into a filled key is refused.
  bool Import(int selection, const OSSL_PARAM params[]);
  bool Export(int selection, OSSL_CALLBACK* callback, void* callbackArg) const;
  // The numbers `selection` names (the domain parameters always), as Import takes
  // them; null on failure.
  platform::WipedParamsPtr ToParams(int selection) const;
  bool GetParams(OSSL_PARAM params[]) const;
  bool SetParams(const OSSL_PARAM params[]);
  bool Has(int selection) const;
  bool Matches(const DhKey& other, int selection) const;
  bool Validate(int selection, int checkType) const;

  bool empty() const { return !numbers_; }
  // The default provider's key holding the numbers (null for an empty key).
  EVP_PKEY* numbers() const { return numbers_.get(); }
  // The DH object that computes with the key's numbers by the board method; null
  // when it cannot be made.
  DhPtr ComputingDh() const;
  // The public value y; null when the key has none.
  platform::BnPtr PublicValue() const;
  OSSL_LIB_CTX* libctx() const { return libctx_; }

 private:
  explicit DhKey(OSSL_LIB_CTX* libctx) : libctx_(libctx) {}
  ~DhKey() = default;

  OSSL_LIB_CTX* libctx_;
  platform::PkeyPtr numbers_;
  mutable std::mutex dhMutex_;
  mutable DhPtr dh_;  // guarded by dhMutex_
  std::atomic<int> references_{1};
};

using DhKeyRef = KeyRef<DhKey>;

// The default provider's Diffie-Hellman key made from `params` (`selection` as for
// EVP_PKEY_fromdata) in `libctx`; null on failure, with OpenSSL's error raised.
platform::PkeyPtr DefaultDhKeyFromData(OSSL_LIB_CTX* libctx, int selection, const OSSL_PARAM params[]);

// The DH object, with the board method, of the numbers of `key` (a key of the default
// provider); null on failure.
DhKey::DhPtr BoardDhOf(OSSL_LIB_CTX* libctx, EVP_PKEY* key);

}  // namespace hx::provider
