#include "modular_exp.hpp"

#include "hx/platform/openssl_handles.hpp"

namespace hx::engines::detail {

using platform::BnFrame;

bool ModExpInto(BIGNUM* r, const BIGNUM* base, const BIGNUM* exponent, const BIGNUM* modulus, BN_CTX* ctx,
                bool secretExponent, BN_MONT_CTX* mont) {
  if (BN_is_zero(modulus) || BN_is_negative(modulus)) {
    return false;
  }
  if (BN_is_one(modulus)) {  // everything is 0 mod 1
    BN_zero(r);
    return true;
  }
  BnFrame frame(ctx);
  BIGNUM* reduced = frame.Get();
  if (reduced == nullptr || !BN_nnmod(reduced, base, modulus, ctx)) {
    return false;
  }
  if (secretExponent && BN_is_odd(modulus)) {
    return BN_mod_exp_mont_consttime(r, reduced, exponent, modulus, ctx, mont) == 1;
  }
  if (mont != nullptr) {
    return BN_mod_exp_mont(r, reduced, exponent, modulus, ctx, mont) == 1;
  }
  return BN_mod_exp(r, reduced, exponent, modulus, ctx) == 1;
}

bool GreaterThanOne(const BIGNUM* number) {
  return !BN_is_negative(number) && !BN_is_zero(number) && !BN_is_one(number);
}

}  // namespace hx::engines::detail
