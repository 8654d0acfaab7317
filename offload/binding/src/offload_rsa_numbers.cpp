// An RSA key's numbers turned into the offload library's little-endian byte strings.
#include "hx/offload_binding/offload_rsa_numbers.hpp"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <algorithm>
#include <utility>

#include "hx/platform/openssl_handles.hpp"

namespace hx::offload_binding {

namespace {

using Bytes = std::vector<std::uint8_t>;

// CryptoAPI keeps the public exponent in a 32-bit word.
constexpr std::size_t kPublicExponentBytes = 4;

// Gives 0 for a zero number, which is why a zero prime ends up as an empty string and is refused
// in Make.
std::size_t ByteCount(const BIGNUM* n) { return static_cast<std::size_t>(BN_num_bytes(n)); }

// n as `bytes` little-endian bytes; empty when it does not fit.
Bytes LittleEndian(const BIGNUM* n, std::size_t bytes) {
  // BN_bn2lebinpad fills the unused high end with zeros, so 65537 in 4 bytes becomes 01 00 01 00.
  Bytes out(bytes);
  if (BN_bn2lebinpad(n, out.data(), static_cast<int>(out.size())) < 0) return {};
  return out;
}

// The library reads the modulus, the private exponent and the primes as 16-bit
// limbs, so their lengths are made even.
std::size_t EvenLength(std::size_t bytes) { return bytes + bytes % 2; }

// With the pointer null on entry, OpenSSL allocates the number and the caller owns it, so it goes
// straight into a handle. A key that lacks the number gives null.
platform::BnPtr Param(const EVP_PKEY* key, const char* name) {
  BIGNUM* value = nullptr;
  if (EVP_PKEY_get_bn_param(key, name, &value) != 1) return nullptr;
  return platform::BnPtr(value);
}

}  // namespace

// Make allocates vectors and may throw; the catch keeps that from ending the process through
// noexcept.
std::optional<OffloadRsaNumbers> OffloadRsaNumbers::FromBignums(const BIGNUM* n, const BIGNUM* e, const BIGNUM* d,
                                                                const BIGNUM* p, const BIGNUM* q, const BIGNUM* dP,
                                                                const BIGNUM* dQ, const BIGNUM* qInv) noexcept {
  try {
    return Make(n, e, d, p, q, dP, dQ, qInv);
  } catch (...) {
    return std::nullopt;  // out of memory
  }
}

std::optional<OffloadRsaNumbers> OffloadRsaNumbers::Make(const BIGNUM* n, const BIGNUM* e, const BIGNUM* d,
                                                         const BIGNUM* p, const BIGNUM* q, const BIGNUM* dP,
                                                         const BIGNUM* dQ, const BIGNUM* qInv) {
  // FromKey passes on null when a key has no n or e, and it is turned away here. The sign is
  // checked because the byte strings hold only the magnitude.
  if (n == nullptr || e == nullptr || BN_is_zero(n) || BN_is_zero(e) || BN_is_negative(n) || BN_is_negative(e)) {
    return std::nullopt;
  }
  // The private numbers come all together or not at all, and the CRT numbers only on top of a full
  // private set. Half a set is an error, not a public key.
  const bool isPrivate = d != nullptr || p != nullptr || q != nullptr;
  if (isPrivate && (d == nullptr || p == nullptr || q == nullptr)) return std::nullopt;
  const bool hasCrt = dP != nullptr || dQ != nullptr || qInv != nullptr;
  if (hasCrt && (!isPrivate || dP == nullptr || dQ == nullptr || qInv == nullptr)) return std::nullopt;

  OffloadRsaNumbers numbers;
  numbers.blockBytes_ = ByteCount(n);
  // A 1000-bit modulus has a block of 125 bytes but is stored in 126, with a zero on top.
  // blockBytes_ keeps the 125.
  const std::size_t modulusBytes = EvenLength(numbers.blockBytes_);
  numbers.modulus_ = LittleEndian(n, modulusBytes);
  // 65537 needs 3 bytes and gets 4; an exponent of 5 bytes keeps its 5.
  numbers.publicExponent_ = LittleEndian(e, std::max(kPublicExponentBytes, ByteCount(e)));
  if (isPrivate) {
    numbers.privateExponent_ = LittleEndian(d, modulusBytes);
    numbers.prime1_ = LittleEndian(p, EvenLength(ByteCount(p)));
    numbers.prime2_ = LittleEndian(q, EvenLength(ByteCount(q)));
    // Empty means that d is longer than the modulus, or that a prime is zero.
    if (numbers.privateExponent_.empty() || numbers.prime1_.empty() || numbers.prime2_.empty()) return std::nullopt;
  }
  if (hasCrt) {
    // dP < p, dQ < q and qInv < p: each fits the longer prime's length.
    const std::size_t primeBytes = std::max(ByteCount(p), ByteCount(q));
    // The primes are stored a second time because the lengths differ: two 65-byte primes take 66
    // bytes each above, but 65 here, where all five numbers share one length.
    numbers.crtP_ = LittleEndian(p, primeBytes);
    numbers.crtQ_ = LittleEndian(q, primeBytes);
    numbers.crtDp_ = LittleEndian(dP, primeBytes);
    numbers.crtDq_ = LittleEndian(dQ, primeBytes);
    numbers.crtQinv_ = LittleEndian(qInv, primeBytes);
    for (const Bytes* number : {&numbers.crtP_, &numbers.crtQ_, &numbers.crtDp_, &numbers.crtDq_, &numbers.crtQinv_}) {
      if (number->empty()) return std::nullopt;
    }
  }
  // The view only points into the vectors, so it is set last; resizing one of them afterwards
  // would leave it dangling.
  numbers.view_ = {
      numbers.modulus_,         numbers.publicExponent_,
      numbers.privateExponent_, numbers.prime1_,
      numbers.prime2_,          {numbers.crtP_, numbers.crtQ_, numbers.crtDp_, numbers.crtDq_, numbers.crtQinv_}};
  return numbers;
}

std::optional<OffloadRsaNumbers> OffloadRsaNumbers::FromKey(const EVP_PKEY* key) noexcept {
  if (key == nullptr || EVP_PKEY_is_a(key, "RSA") != 1) return std::nullopt;
  const platform::BnPtr n = Param(key, OSSL_PKEY_PARAM_RSA_N);
  const platform::BnPtr e = Param(key, OSSL_PKEY_PARAM_RSA_E);
  const platform::BnPtr d = Param(key, OSSL_PKEY_PARAM_RSA_D);
  const platform::BnPtr p = Param(key, OSSL_PKEY_PARAM_RSA_FACTOR1);
  const platform::BnPtr q = Param(key, OSSL_PKEY_PARAM_RSA_FACTOR2);
  // If any of d, p or q is absent, the key is treated as public. CRT numbers are not passed on,
  // even when the key has them.
  if (d && p && q) return FromBignums(n.get(), e.get(), d.get(), p.get(), q.get());
  return FromBignums(n.get(), e.get(), nullptr, nullptr, nullptr);
}

// Moving a vector hands over its buffer without relocating the bytes, so the spans in the view
// stay valid in the new object. The source's view is emptied, as its buffers are gone.
OffloadRsaNumbers::OffloadRsaNumbers(OffloadRsaNumbers&& other) noexcept
    : blockBytes_(other.blockBytes_),
      modulus_(std::move(other.modulus_)),
      publicExponent_(std::move(other.publicExponent_)),
      privateExponent_(std::move(other.privateExponent_)),
      prime1_(std::move(other.prime1_)),
      prime2_(std::move(other.prime2_)),
      crtP_(std::move(other.crtP_)),
      crtQ_(std::move(other.crtQ_)),
      crtDp_(std::move(other.crtDp_)),
      crtDq_(std::move(other.crtDq_)),
      crtQinv_(std::move(other.crtQinv_)),
      view_(std::exchange(other.view_, {})) {}

OffloadRsaNumbers& OffloadRsaNumbers::operator=(OffloadRsaNumbers&& other) noexcept {
  if (this != &other) {
    // Wiping comes first because assigning to the vectors lets go of the old buffers with the
    // secrets still in them. Without the self-check above, this would destroy the object's own
    // key.
    Wipe();
    blockBytes_ = other.blockBytes_;
    modulus_ = std::move(other.modulus_);
    publicExponent_ = std::move(other.publicExponent_);
    privateExponent_ = std::move(other.privateExponent_);
    prime1_ = std::move(other.prime1_);
    prime2_ = std::move(other.prime2_);
    crtP_ = std::move(other.crtP_);
    crtQ_ = std::move(other.crtQ_);
    crtDp_ = std::move(other.crtDp_);
    crtDq_ = std::move(other.crtDq_);
    crtQinv_ = std::move(other.crtQinv_);
    view_ = std::exchange(other.view_, {});
  }
  return *this;
}

OffloadRsaNumbers::~OffloadRsaNumbers() { Wipe(); }

// Covers the private numbers only; the modulus and the public exponent are public. Moved-from
// vectors are empty, so nothing is wiped for them.
void OffloadRsaNumbers::Wipe() {
  for (Bytes* secret : {&privateExponent_, &prime1_, &prime2_, &crtP_, &crtQ_, &crtDp_, &crtDq_, &crtQinv_}) {
    OPENSSL_cleanse(secret->data(), secret->size());
  }
}

}  // namespace hx::offload_binding
