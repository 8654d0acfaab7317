#pragma once
// Secret random numbers for the key engine (private values, per-signature k).
#include <openssl/bn.h>

namespace hx::engines::detail {

// r uniform in [1, bound - 1]; bound must be > 1.
bool RandomNonZeroBelow(BIGNUM* r, const BIGNUM* bound, BN_CTX* ctx);

// r with exactly `bits` bits (top bit set, bits > 0).
bool RandomOfExactLength(BIGNUM* r, int bits);

}  // namespace hx::engines::detail
