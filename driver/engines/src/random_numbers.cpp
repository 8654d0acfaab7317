/*
 * Draws numbers from OpenSSL's private random generator, either from a range without zero or of a
 * fixed bit length.
 */
#include "random_numbers.hpp"

#include "hx/platform/openssl_handles.hpp"
#include "modular_exp.hpp"

namespace hx::engines::detail {

using platform::BnFrame;

bool RandomNonZeroBelow(BIGNUM* r, const BIGNUM* bound, BN_CTX* ctx) {
  if (!GreaterThanOne(bound)) {
    return false;
  }
  // With bound 11 the span is 10, the draw gives 0 to 9, and r ends as 1 to 10.
  BnFrame frame(ctx);
  BIGNUM* span = frame.Get();
  // [0, bound - 2] shifted up by one.
  return span != nullptr && BN_sub(span, bound, BN_value_one()) && BN_priv_rand_range(r, span) &&
         BN_add(r, r, BN_value_one());
}

bool RandomOfExactLength(BIGNUM* r, int bits) {
  return bits > 0 && BN_priv_rand(r, bits, BN_RAND_TOP_ONE, BN_RAND_BOTTOM_ANY) == 1;
}

}  // namespace hx::engines::detail
