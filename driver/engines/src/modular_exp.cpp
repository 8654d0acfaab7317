/*
 * Raises numbers to a power modulo another through OpenSSL. ModExpBytes decodes little-endian
 * operands into the thread's BN_CTX, takes the modulus and its Montgomery context from
 * PrepareModulus and hands them to ModExpInto. That one reduces the base, then chooses the OpenSSL
 * routine by the exponent's kind and the modulus's parity.
 */
#include "modular_exp.hpp"

#include "bignum_codec.hpp"
#include "hx/platform/openssl_handles.hpp"
#include "prepared_modulus.hpp"

namespace hx::engines::detail {

using platform::BnFrame;

namespace {

bool TakesConstantTimePath(const BIGNUM* exponent, Exponent kind) {
  switch (kind) {
    case Exponent::kPublic: return false;
    case Exponent::kSecret: return true;
    // A 64-bit exponent still takes the ordinary path, a 65-bit one the constant-time path.
    case Exponent::kSecretUnlessShort: return BN_num_bits(exponent) > kPublicExponentMaxBits;
  }
  return true;
}

}  // namespace

bool ModExpInto(BIGNUM* r, const BIGNUM* base, const BIGNUM* exponent, const BIGNUM* modulus, BN_CTX* ctx,
                Exponent kind, BN_MONT_CTX* mont) {
  if (BN_is_zero(modulus) || BN_is_negative(modulus)) {
    return false;
  }
  if (BN_is_one(modulus)) {  // everything is 0 mod 1
    BN_zero(r);
    return true;
  }
  BnFrame frame(ctx);
  BIGNUM* reduced = frame.Get();
  // BN_nnmod brings a negative base into range too (-3 mod 7 gives 4), and the temporary leaves
  // the caller's number unchanged.
  if (reduced == nullptr || !BN_nnmod(reduced, base, modulus, ctx)) {
    return false;
  }
  if (BN_is_odd(modulus) && TakesConstantTimePath(exponent, kind)) {
    return BN_mod_exp_mont_consttime(r, reduced, exponent, modulus, ctx, mont) == 1;
  }
  if (mont != nullptr) {
    return BN_mod_exp_mont(r, reduced, exponent, modulus, ctx, mont) == 1;
  }
  // Without a prepared context BN_mod_exp picks its own method, which also serves even moduli.
  return BN_mod_exp(r, reduced, exponent, modulus, ctx) == 1;
}

std::optional<Bytes> ModExpBytes(ByteView base, ByteView exponent, ByteView modulus, Exponent kind) noexcept try {
  BN_CTX* ctx = ThreadContext();
  if (ctx == nullptr) {
    return std::nullopt;
  }
  BnFrame frame(ctx);
  BIGNUM* b = frame.Get();
  BIGNUM* e = frame.Get();
  BIGNUM* r = frame.Get();
  if (r == nullptr || !LoadLe(b, base) || !LoadLe(e, exponent)) {
    return std::nullopt;
  }
  auto n = PrepareModulus(modulus, ctx);
  // A modulus of 1 is refused here, although ModExpInto would answer 0 for it.
  if (!n || !GreaterThanOne(n->n.get()) || !ModExpInto(r, b, e, n->n.get(), ctx, kind, n->mont.get())) {
    return std::nullopt;
  }
  return BnToLe(r);
} catch (...) {  // out of memory
  return std::nullopt;
}

bool GreaterThanOne(const BIGNUM* number) {
  return !BN_is_negative(number) && !BN_is_zero(number) && !BN_is_one(number);
}

}  // namespace hx::engines::detail
