// DSA signing and the verification value.
#include <openssl/err.h>

#include "bignum_codec.hpp"
#include "hx/engines/key_engine.hpp"
#include "modular_exp.hpp"
#include "prepared_modulus.hpp"
#include "random_numbers.hpp"

namespace hx::engines {

using detail::BnFromLe;
using detail::BnToLe;
using detail::Exponent;
using detail::GreaterThanOne;
using detail::ModExpInto;
using platform::BnCtxPtr;
using platform::BnFrame;

namespace {

// A drawn k that yields r = 0 or s = 0 is drawn again; with a real q that
// practically never happens, with a toy q it may, but not this many times.
constexpr int kMaxSignAttempts = 64;

enum class SignStep { Done, RetryWithNewK, Failed };

// One signature with the given k: r = (g^k mod p) mod q, s = k^-1 (H + x r) mod q.
SignStep SignWithK(BIGNUM* r, BIGNUM* s, const BIGNUM* h, const detail::PreparedModulus& p, const BIGNUM* q,
                   const BIGNUM* g, const BIGNUM* x, const BIGNUM* k, BN_CTX* ctx) {
  BnFrame frame(ctx);
  BIGNUM* kinv = frame.Get();
  BIGNUM* t = frame.Get();
  if (t == nullptr) {
    return SignStep::Failed;
  }
  if (!ModExpInto(t, g, k, p.n.get(), ctx, Exponent::kSecret, p.mont.get()) || !BN_nnmod(r, t, q, ctx)) {
    return SignStep::Failed;
  }
  if (BN_is_zero(r)) {
    return SignStep::RetryWithNewK;
  }
  if (BN_mod_inverse(kinv, k, q, ctx) == nullptr) {
    ERR_clear_error();  // no inverse: an answer, not an error to pass on
    return SignStep::RetryWithNewK;
  }
  if (!BN_mod_mul(t, x, r, q, ctx) || !BN_mod_add(t, t, h, q, ctx) || !BN_mod_mul(s, kinv, t, q, ctx)) {
    return SignStep::Failed;
  }
  return BN_is_zero(s) ? SignStep::RetryWithNewK : SignStep::Done;
}

// 0 < value < q
bool InSignatureRange(const BIGNUM* value, const BIGNUM* q) {
  return !BN_is_zero(value) && !BN_is_negative(value) && BN_cmp(value, q) < 0;
}

}  // namespace

std::optional<DsaSignature> DsaSign(ByteView hash, ByteView p, ByteView q, ByteView g, ByteView x, ByteView k) noexcept
    try {
  auto bh = BnFromLe(hash);
  auto bq = BnFromLe(q);
  auto bg = BnFromLe(g);
  auto bx = BnFromLe(x);
  auto bk = BnFromLe(k);
  BnCtxPtr ctx(BN_CTX_new());
  if (!bh || !bq || !bg || !bx || !bk || !ctx) {
    return std::nullopt;
  }
  auto bp = detail::PrepareModulus(p, ctx.get());
  if (!bp || !GreaterThanOne(bp->n.get()) || !GreaterThanOne(bq.get())) {
    return std::nullopt;
  }
  BnFrame frame(ctx.get());
  BIGNUM* r = frame.Get();
  BIGNUM* s = frame.Get();
  if (s == nullptr) {
    return std::nullopt;
  }
  const bool drawK = k.empty();
  const int attempts = drawK ? kMaxSignAttempts : 1;
  for (int attempt = 0; attempt < attempts; ++attempt) {
    if (drawK && !detail::RandomNonZeroBelow(bk.get(), bq.get(), ctx.get())) {
      return std::nullopt;
    }
    switch (SignWithK(r, s, bh.get(), *bp, bq.get(), bg.get(), bx.get(), bk.get(), ctx.get())) {
      case SignStep::Done: {
        auto outR = BnToLe(r);
        auto outS = BnToLe(s);
        if (!outR || !outS) {
          return std::nullopt;
        }
        return DsaSignature{std::move(*outR), std::move(*outS)};
      }
      case SignStep::RetryWithNewK: continue;
      case SignStep::Failed: return std::nullopt;
    }
  }
  return std::nullopt;
} catch (...) {  // out of memory
  return std::nullopt;
}

std::optional<Bytes> DsaVerify(ByteView hash, ByteView p, ByteView q, ByteView g, ByteView y, ByteView r,
                               ByteView s) noexcept try {
  auto bh = BnFromLe(hash);
  auto bq = BnFromLe(q);
  auto bg = BnFromLe(g);
  auto by = BnFromLe(y);
  auto br = BnFromLe(r);
  auto bs = BnFromLe(s);
  BnCtxPtr ctx(BN_CTX_new());
  if (!bh || !bq || !bg || !by || !br || !bs || !ctx) {
    return std::nullopt;
  }
  auto prepared = detail::PrepareModulus(p, ctx.get());
  if (!prepared) {
    return std::nullopt;
  }
  const BIGNUM* bp = prepared->n.get();
  if (!GreaterThanOne(bp) || !GreaterThanOne(bq.get()) || !InSignatureRange(br.get(), bq.get()) ||
      !InSignatureRange(bs.get(), bq.get())) {
    return std::nullopt;
  }
  BnFrame frame(ctx.get());
  BIGNUM* w = frame.Get();
  BIGNUM* u1 = frame.Get();
  BIGNUM* u2 = frame.Get();
  BIGNUM* t1 = frame.Get();
  BIGNUM* t2 = frame.Get();
  if (t2 == nullptr) {
    return std::nullopt;
  }
  if (BN_mod_inverse(w, bs.get(), bq.get(), ctx.get()) == nullptr) {
    ERR_clear_error();
    return std::nullopt;
  }
  // u1 = H w mod q, u2 = r w mod q, v = ((g^u1 y^u2) mod p) mod q
  if (!BN_mod_mul(u1, bh.get(), w, bq.get(), ctx.get()) || !BN_mod_mul(u2, br.get(), w, bq.get(), ctx.get()) ||
      !ModExpInto(t1, bg.get(), u1, bp, ctx.get(), Exponent::kPublic, prepared->mont.get()) ||
      !ModExpInto(t2, by.get(), u2, bp, ctx.get(), Exponent::kPublic, prepared->mont.get()) ||
      !BN_mod_mul(t1, t1, t2, bp, ctx.get()) || !BN_nnmod(t1, t1, bq.get(), ctx.get())) {
    return std::nullopt;
  }
  return BnToLe(t1);
} catch (...) {  // out of memory
  return std::nullopt;
}

}  // namespace hx::engines
