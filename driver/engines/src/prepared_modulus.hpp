#pragma once
// Moduli ready for Montgomery's method, kept per thread for the moduli used most
// recently: the derivation's chains of multiplications, and the exponentiations of
// one key, prepare their modulus once.
#include <memory>

#include "hx/engines/bytes.hpp"
#include "hx/platform/openssl_handles.hpp"

namespace hx::engines::detail {

struct PreparedModulus {
  platform::BnPtr n;
  platform::MontPtr mont;  // null unless the modulus is odd and above 1
};

// The modulus held little-endian in `bytes`; null when out of memory.
std::shared_ptr<const PreparedModulus> PrepareModulus(ByteView bytes, BN_CTX* ctx);

// A context of Montgomery's method for an odd modulus above 1; null otherwise, or
// when out of memory.
platform::MontPtr MontgomeryFor(const BIGNUM* modulus, BN_CTX* ctx);

}  // namespace hx::engines::detail
