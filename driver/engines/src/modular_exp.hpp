#pragma once
// Modular exponentiation shared by the key and math engines.
#include <openssl/bn.h>

namespace hx::engines::detail {

// r = base^exponent mod modulus (modulus > 0, any base). With `secretExponent`
// an odd modulus takes OpenSSL's constant-time path; even moduli (which that path
// cannot serve) take the ordinary one. `mont`, when given, is the modulus's prepared
// context of Montgomery's method (prepared_modulus.hpp).
bool ModExpInto(BIGNUM* r, const BIGNUM* base, const BIGNUM* exponent, const BIGNUM* modulus, BN_CTX* ctx,
                bool secretExponent, BN_MONT_CTX* mont = nullptr);

// True when the number is > 1.
bool GreaterThanOne(const BIGNUM* number);

}  // namespace hx::engines::detail
