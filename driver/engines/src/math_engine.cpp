#include "hx/engines/math_engine.hpp"

#include <openssl/err.h>

#include <algorithm>

#include "bignum_codec.hpp"
#include "modular_exp.hpp"
#include "prepared_modulus.hpp"

namespace hx::engines {

using detail::BnToLe;
using platform::BnFrame;

namespace {

// c = M^-1 mod N, times X mod N when X is present. False when there is no inverse.
bool ModInverse(BIGNUM* c, const BIGNUM* m, const BIGNUM* n, const BIGNUM* x, bool xPresent, BN_CTX* ctx) {
  if (BN_mod_inverse(c, m, n, ctx) == nullptr) {
    ERR_clear_error();  // no inverse is an answer, not an error to pass on
    return false;
  }
  return !xPresent || BN_mod_mul(c, c, x, n, ctx) == 1;
}

// c = a * b mod n by Montgomery's method: a * b / R, then times R (operands reduced
// first when they are not already).
bool MontgomeryMul(BIGNUM* c, const BIGNUM* a, const BIGNUM* b, const BIGNUM* n, BN_MONT_CTX* mont, BN_CTX* ctx) {
  BnFrame frame(ctx);
  BIGNUM* ra = frame.Get();
  BIGNUM* rb = frame.Get();
  if (rb == nullptr) return false;
  if (BN_ucmp(a, n) >= 0) {
    if (!BN_nnmod(ra, a, n, ctx)) return false;
    a = ra;
  }
  if (BN_ucmp(b, n) >= 0) {
    if (!BN_nnmod(rb, b, n, ctx)) return false;
    b = rb;
  }
  return BN_mod_mul_montgomery(c, a, b, mont, ctx) == 1 && BN_to_montgomery(c, c, mont, ctx) == 1;
}

}  // namespace

std::optional<Bytes> RunMathOperation(std::uint32_t operation, const MathOperands& operands) noexcept try {
  BN_CTX* ctx = detail::ThreadContext();
  if (ctx == nullptr) {
    return std::nullopt;
  }
  BnFrame frame(ctx);
  BIGNUM* x = frame.Get();
  BIGNUM* a = frame.Get();
  BIGNUM* b = frame.Get();
  BIGNUM* c = frame.Get();
  if (c == nullptr || !detail::LoadLe(x, operands.x) || !detail::LoadLe(a, operands.a) ||
      !detail::LoadLe(b, operands.b)) {
    return std::nullopt;
  }
  auto modulus = detail::PrepareModulus(operands.n, ctx);
  if (!modulus || BN_is_zero(modulus->n.get())) {
    return std::nullopt;
  }
  const BIGNUM* n = modulus->n.get();
  BN_MONT_CTX* mont = modulus->mont.get();
  bool done = false;
  switch (operation) {
    case HX_MATH_MOD_ADD: done = BN_mod_add(c, a, b, n, ctx) == 1; break;
    case HX_MATH_MOD_SUB: done = BN_mod_sub(c, a, b, n, ctx) == 1; break;
    case HX_MATH_MOD_MUL: {
      // A square (both operands the same bytes) takes OpenSSL's squaring.
      const bool square = std::ranges::equal(operands.a, operands.b);
      done = mont ? MontgomeryMul(c, a, square ? a : b, n, mont, ctx) : BN_mod_mul(c, a, b, n, ctx) == 1;
      break;
    }
    case HX_MATH_MOD_EXP: done = detail::ModExpInto(c, a, b, n, ctx, detail::Exponent::kSecretUnlessShort, mont); break;
    case HX_MATH_MOD_REM: done = BN_nnmod(c, a, n, ctx) == 1; break;
    case HX_MATH_MOD_INV: done = ModInverse(c, a, n, x, !operands.x.empty(), ctx); break;
    default: return std::nullopt;
  }
  if (!done) {
    return std::nullopt;
  }
  return BnToLe(c);
} catch (...) {  // out of memory
  return std::nullopt;
}

}  // namespace hx::engines
