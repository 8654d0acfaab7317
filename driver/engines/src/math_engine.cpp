#include "hx/engines/math_engine.hpp"

#include <openssl/err.h>

#include "bignum_codec.hpp"
#include "modular_exp.hpp"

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

}  // namespace

std::optional<Bytes> RunMathOperation(std::uint32_t operation,
                                      const MathOperands& operands) noexcept try {
  auto n = BnFromLe(operands.n);
  auto x = BnFromLe(operands.x);
  auto a = BnFromLe(operands.a);
  auto b = BnFromLe(operands.b);
  BnCtxPtr ctx(BN_CTX_new());
  if (!n || !x || !a || !b || !ctx || BN_is_zero(n.get())) {
    return std::nullopt;
  }
  BnFrame frame(ctx.get());
  BIGNUM* c = frame.Get();
  if (c == nullptr) {
    return std::nullopt;
  }
  bool done = false;
  switch (operation) {
    case HX_MATH_MOD_ADD:
      done = BN_mod_add(c, a.get(), b.get(), n.get(), ctx.get()) == 1;
      break;
    case HX_MATH_MOD_SUB:
      done = BN_mod_sub(c, a.get(), b.get(), n.get(), ctx.get()) == 1;
      break;
    case HX_MATH_MOD_MUL:
      done = BN_mod_mul(c, a.get(), b.get(), n.get(), ctx.get()) == 1;
      break;
    case HX_MATH_MOD_EXP:
      done = detail::ModExpInto(c, a.get(), b.get(), n.get(), ctx.get(), true);
      break;
    case HX_MATH_MOD_REM:
      done = BN_nnmod(c, a.get(), n.get(), ctx.get()) == 1;
      break;
    case HX_MATH_MOD_INV:
      done = ModInverse(c, a.get(), n.get(), x.get(), !operands.x.empty(), ctx.get());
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
