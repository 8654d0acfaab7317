#pragma once
// The provider's RSA key (the key management's key data): the key's numbers held in
// two OpenSSL RSA objects, one doing the private-key operations with the private
// offload method, one holding n and e only and doing the public-key operations with
// the public offload method (offload_rsa_method.hpp says why there are two). Both
// objects belong to the provider's library context, which their blinding and padding
// draw random numbers from.
//
// A key is filled once, by Import, and never changes afterwards, so the operation
// contexts that use it share it by reference counting.
#include <openssl/core.h>
#include <openssl/types.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "hx/offload_binding/offload_rsa_numbers.hpp"
#include "hx/platform/openssl_handles.hpp"
#include "key_ref.hpp"

namespace hx::provider {

class RsaKey {
 public:
  // An empty key of `libctx` (the provider's) with one reference; null when memory
  // runs out.
  static RsaKey* New(OSSL_LIB_CTX* libctx) noexcept;
  RsaKey* Ref() noexcept;
  void Unref() noexcept;

  // Takes n and e, and with OSSL_KEYMGMT_SELECT_PRIVATE_KEY in `selection` d with the
  // two primes, their exponents and the coefficient (all or none). Keys of more than
  // two primes are refused (OpenSSL's default provider keeps those), as is a second
  // import into a filled key.
  bool Import(int selection, const OSSL_PARAM params[]);
  // The numbers `selection` names, as Import takes them; null when memory runs out.
  platform::WipedParamsPtr ToParams(int selection) const;
  // bits, security-bits, max-size, default-digest and the numbers the key has.
  bool GetParams(OSSL_PARAM params[]) const;
  static const OSSL_PARAM* GettableParams();
  // The numbers Import and ToParams take for `selection`.
  static const OSSL_PARAM* NumberTypes(int selection);

  bool Has(int selection) const;
  // As OpenSSL's own RSA keys compare: the moduli, then e, or d when only the
  // private part is selected.
  bool Matches(const RsaKey& other, int selection) const;

  bool empty() const { return !public_; }
  bool hasPrivate() const { return static_cast<bool>(private_); }
  // The modulus's length in bytes (0 for an empty key).
  int size() const;
  RSA* privateRsa() const { return private_.get(); }

  using RsaPtr = std::unique_ptr<RSA, void (*)(RSA*)>;
  // The private RSA object of one operation: privateRsa() itself, or inside an
  // OpenSSL asynchronous job one of the key's spare objects, lent to this operation
  // alone. Jobs on one thread pause in the middle of their operations (the offload
  // method waits for the board so), and OpenSSL undoes the blinding of a thread's own
  // object with the object's blinding state as it is at the end of the operation:
  // another job's operation on the same object meanwhile would have moved it on.
  class PrivateLease {
   public:
    PrivateLease(const RsaKey& key, RsaPtr lent) : key_(key), lent_(std::move(lent)) {}
    ~PrivateLease();
    PrivateLease(const PrivateLease&) = delete;
    PrivateLease& operator=(const PrivateLease&) = delete;
    RSA* get() const { return lent_ ? lent_.get() : key_.privateRsa(); }

   private:
    const RsaKey& key_;
    RsaPtr lent_;
  };
  PrivateLease LeasePrivate() const;
  RSA* publicRsa() const { return public_.get(); }
  // Where the key's operations fetch digests and draw random numbers.
  OSSL_LIB_CTX* libctx() const { return libctx_; }

 private:
  // Spare objects kept for the next jobs, at most this many.
  static constexpr std::size_t kMostSpares = 64;

  explicit RsaKey(OSSL_LIB_CTX* libctx) : libctx_(libctx) {}
  ~RsaKey() = default;

  OSSL_LIB_CTX* libctx_;
  // The private object's numbers as the offload takes them, which the object points
  // at (AttachOffloadNumbers): declared before it, so that they outlive it.
  std::optional<offload_binding::OffloadRsaNumbers> offloadNumbers_;
  RsaPtr private_{nullptr, nullptr};
  RsaPtr public_{nullptr, nullptr};
  std::atomic<int> references_{1};
  mutable std::mutex sparesMutex_;
  mutable std::vector<RsaPtr> spares_;  // guarded by sparesMutex_
};

using RsaKeyRef = KeyRef<RsaKey>;

// The key an operation context is initialised with; empty, with an OpenSSL error
// raised, when keydata holds no key or lacks the private part the operation needs.
RsaKeyRef OperationKey(void* keydata, bool needsPrivate);

}  // namespace hx::provider
