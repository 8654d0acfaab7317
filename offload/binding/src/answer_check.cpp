// Raising an offloaded private-key answer to the public exponent: a board that
// returns a wrong value is caught here, before the value can leak the key.
#include "answer_check.hpp"

#include "hx/platform/openssl_handles.hpp"

namespace hx::offload_binding::detail {

using platform::BnCtxPtr;
using platform::BnPtr;

namespace {

BnPtr FromLittleEndian(std::span<const std::uint8_t> bytes) {
  return BnPtr(BN_lebin2bn(bytes.data(), static_cast<int>(bytes.size()), nullptr));
}

}  // namespace

bool AnswerRaisedToEGivesBase(const OffloadRsaKey& key, std::span<const std::uint8_t> base,
                              std::span<const std::uint8_t> answer) {
  const BnPtr n = FromLittleEndian(key.modulus);
  const BnPtr e = FromLittleEndian(key.publicExponent);
  const BnPtr x = FromLittleEndian(answer);
  const BnPtr expected = FromLittleEndian(base);
  const BnPtr raised(BN_new());
  const BnCtxPtr ctx(BN_CTX_new());
  if (!n || !e || !x || !expected || !raised || !ctx || BN_is_zero(n.get())) return false;
  if (BN_cmp(x.get(), n.get()) >= 0) return false;
  if (BN_mod_exp(raised.get(), x.get(), e.get(), n.get(), ctx.get()) != 1) return false;
  return BN_cmp(raised.get(), expected.get()) == 0;
}

bool InsideDhRange(std::span<const std::uint8_t> modulus, std::span<const std::uint8_t> value) {
  const BnPtr p = FromLittleEndian(modulus);
  const BnPtr v = FromLittleEndian(value);
  const BnPtr pMinusOne(BN_new());
  if (!p || !v || !pMinusOne || BN_copy(pMinusOne.get(), p.get()) == nullptr || BN_sub_word(pMinusOne.get(), 1) != 1) {
    return false;
  }
  return BN_cmp(v.get(), BN_value_one()) > 0 && BN_cmp(v.get(), pMinusOne.get()) < 0;
}

}  // namespace hx::offload_binding::detail
