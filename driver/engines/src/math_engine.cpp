#include "hx/engines/math_engine.hpp"

#include <openssl/err.h>

#include "bignum_codec.hpp"
#include "modular_exp.hpp"
#include "prepared_modulus.hpp"

namespace hx::engines {

using detail::BnCtxPtr;
using detail::BnFrame;
using detail::BnFromLe;
using detail::BnToLe;

namespace {

// c = M^-1 mod N, times X mod N when X is present. False when there is no inverse.
bool ModInverse(BIGNUM* c, const BIGNUM* m, const BIGNUM* n, const BIGNUM* x, bool xPresent,
                BN_CTX* ctx) {
  if (BN_mod_inverse(c, m, n, ctx) == nullptr) {
    ERR_clear_error();  // no inverse is an answer, not an error to pass on
    return false;
  }
  return !xPresent || BN_mod_mul(c, c, x, n, ctx) == 1;
}

// c = a * b mod n by Montgomery's method: a * b / R, then times R (operands reduced
// first when they are not already).
bool MontgomeryMul(BIGNUM* c, const BIGNUM* a, const BIGNUM* b, const BIGNUM* n, BN_MONT_CTX* mont, BN_CTX* ctx) {
  detail::BnFrame frame(ctx);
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

std::optional<Bytes> RunMathOperation(std::uint32_t operation,
                                      const MathOperands& operands) noexcept try {
  auto x = BnFromLe(operands.x);
  auto a = BnFromLe(operands.a);
  auto b = BnFromLe(operands.b);
  BnCtxPtr ctx(BN_CTX_new());
  if (!x || !a || !b || !ctx) {
    return std::nullopt;
  }
  auto modulus = detail::PrepareModulus(operands.n, ctx.get());
  if (!modulus || BN_is_zero(modulus->n.get())) {
    return std::nullopt;
  }
  const BIGNUM* n = modulus->n.get();
  BN_MONT_CTX* mont = modulus->mont.get();
  BnFrame frame(ctx.get());
  BIGNUM* c = frame.Get();
  if (c == nullptr) {
    return std::nullopt;
  }
  bool done = false;
  switch (operation) {
    case HX_MATH_MOD_ADD:
      done = BN_mod_add(c, a.get(), b.get(), n, ctx.get()) == 1;
      break;
    case HX_MATH_MOD_SUB:
      done = BN_mod_sub(c, a.get(), b.get(), n, ctx.get()) == 1;
      break;
    case HX_MATH_MOD_MUL:
      done = mont ? MontgomeryMul(c, a.get(), b.get(), n, mont, ctx.get())
                  : BN_mod_mul(c, a.get(), b.get(), n, ctx.get()) == 1;
      break;
    case HX_MATH_MOD_EXP:
      done = detail::ModExpInto(c, a.get(), b.get(), n, ctx.get(), true, mont);
      break;
    case HX_MATH_MOD_REM:
      done = BN_nnmod(c, a.get(), n, ctx.get()) == 1;
      break;
    case HX_MATH_MOD_INV:
      done = ModInverse(c, a.get(), n, x.get(), !operands.x.empty(), ctx.get());
      break;
    default:
      return std::nullopt;
  }
  if (!done) {
    return std::nullopt;
  }
  return BnToLe(c);
} catch (...) {  // out of memory
  return std::nullopt;
}

}  // namespace hx::engines
