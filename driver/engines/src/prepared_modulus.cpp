/*
 * Turns a little-endian modulus into a number with its Montgomery context, looking first in a
 * per-thread cache keyed by the bytes as given.
 */
#include "prepared_modulus.hpp"

#include "bignum_codec.hpp"
#include "modular_exp.hpp"
#include "operand_cache.hpp"

namespace hx::engines::detail {

using platform::MontPtr;

namespace {
constexpr std::size_t kModuliKept = 16;
}  // namespace

MontPtr MontgomeryFor(const BIGNUM* modulus, BN_CTX* ctx) {
  if (!BN_is_odd(modulus) || !GreaterThanOne(modulus)) return nullptr;
  MontPtr mont(BN_MONT_CTX_new());
  if (!mont || !BN_MONT_CTX_set(mont.get(), modulus, ctx)) return nullptr;
  return mont;
}

std::shared_ptr<const PreparedModulus> PrepareModulus(ByteView bytes, BN_CTX* ctx) {
  thread_local OperandCache<PreparedModulus> cache(kModuliKept);
  if (auto found = cache.Find(bytes)) return found;
  auto prepared = std::make_shared<PreparedModulus>();
  prepared->n = BnFromLe(bytes);
  if (!prepared->n) return nullptr;
  prepared->mont = MontgomeryFor(prepared->n.get(), ctx);
  // A null context is normal for an even modulus, 0 or 1; for an odd one above 1 it means setup
  // failed, so nothing is cached.
  if (!prepared->mont && BN_is_odd(prepared->n.get()) && GreaterThanOne(prepared->n.get())) return nullptr;
  cache.Insert(bytes, prepared);
  return prepared;
}

}  // namespace hx::engines::detail
