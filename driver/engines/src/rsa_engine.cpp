// RSA modular exponentiation, plain and by the Chinese remainder theorem.
#include "bignum_codec.hpp"
#include "hx/engines/key_engine.hpp"
#include "modular_exp.hpp"

namespace hx::engines {

using detail::BnCtxPtr;
using detail::BnFrame;
using detail::BnFromLe;
using detail::BnToLe;
using detail::GreaterThanOne;
using detail::ModExpInto;

std::optional<Bytes> ModExp(ByteView base, ByteView exponent, ByteView modulus) noexcept try {
  auto b = BnFromLe(base);
  auto e = BnFromLe(exponent);
  auto n = BnFromLe(modulus);
  BnCtxPtr ctx(BN_CTX_new());
  if (!b || !e || !n || !ctx || !GreaterThanOne(n.get())) {
    return std::nullopt;
  }
  BnFrame frame(ctx.get());
  BIGNUM* r = frame.Get();
  // The exponent may be a private one: keep to the constant-time path.
  if (r == nullptr || !ModExpInto(r, b.get(), e.get(), n.get(), ctx.get(), true)) {
    return std::nullopt;
  }
  return BnToLe(r);
} catch (...) {  // out of memory
  return std::nullopt;
}

std::optional<Bytes> ModExpCrt(ByteView base, ByteView p, ByteView q, ByteView dp, ByteView dq,
                               ByteView pinv) noexcept try {
  auto c = BnFromLe(base);
  auto bp = BnFromLe(p);
  auto bq = BnFromLe(q);
  auto bdp = BnFromLe(dp);
  auto bdq = BnFromLe(dq);
  auto bpinv = BnFromLe(pinv);
  BnCtxPtr ctx(BN_CTX_new());
  if (!c || !bp || !bq || !bdp || !bdq || !bpinv || !ctx) {
    return std::nullopt;
  }
  if (!GreaterThanOne(bp.get()) || !GreaterThanOne(bq.get())) {
    return std::nullopt;
  }
  BnFrame frame(ctx.get());
  BIGNUM* m1 = frame.Get();
  BIGNUM* m2 = frame.Get();
  BIGNUM* h = frame.Get();
  BIGNUM* m = frame.Get();
  if (m == nullptr) {
    return std::nullopt;
  }
  // m1 = c^dp mod p, m2 = c^dq mod q
  if (!ModExpInto(m1, c.get(), bdp.get(), bp.get(), ctx.get(), true) ||
      !ModExpInto(m2, c.get(), bdq.get(), bq.get(), ctx.get(), true)) {
    return std::nullopt;
  }
  // h = (m2 - m1) * pinv mod q; m = m1 + p * h
  if (!BN_mod_sub(h, m2, m1, bq.get(), ctx.get()) ||
      !BN_mod_mul(h, h, bpinv.get(), bq.get(), ctx.get()) || !BN_mul(m, h, bp.get(), ctx.get()) ||
      !BN_add(m, m, m1)) {
    return std::nullopt;
  }
  return BnToLe(m);
} catch (...) {  // out of memory
  return std::nullopt;
}

}  // namespace hx::engines
