// Diffie-Hellman key pairs and shared keys.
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

// The private value the board draws: randomBits bits when the modulus leaves room
// for them, otherwise anything in [1, n - 1].
bool DrawPrivateValue(BIGNUM* x, const BIGNUM* n, std::uint32_t randomBits, BN_CTX* ctx) {
  if (randomBits == 0) {
    return false;
  }
  const auto modulusBits = static_cast<std::uint32_t>(BN_num_bits(n));
  if (randomBits < modulusBits) {
    return detail::RandomOfExactLength(x, static_cast<int>(randomBits));
  }
  return detail::RandomNonZeroBelow(x, n, ctx);
}

}  // namespace

std::optional<DhKeyPair> DhGenerate(ByteView generator, ByteView modulus, ByteView userPrivate,
                                    std::uint32_t randomBits) noexcept try {
  auto g = BnFromLe(generator);
  auto x = BnFromLe(userPrivate);
  BnCtxPtr ctx(BN_CTX_new());
  if (!g || !x || !ctx) {
    return std::nullopt;
  }
  auto prepared = detail::PrepareModulus(modulus, ctx.get());
  if (!prepared || !GreaterThanOne(prepared->n.get())) {
    return std::nullopt;
  }
  const BIGNUM* n = prepared->n.get();
  if (userPrivate.empty()) {
    if (!DrawPrivateValue(x.get(), n, randomBits, ctx.get())) {
      return std::nullopt;
    }
  } else if (BN_is_zero(x.get())) {
    return std::nullopt;
  }
  BnFrame frame(ctx.get());
  BIGNUM* y = frame.Get();
  if (y == nullptr || !ModExpInto(y, g.get(), x.get(), n, ctx.get(), Exponent::kSecret, prepared->mont.get())) {
    return std::nullopt;
  }
  auto publicValue = BnToLe(y);
  auto privateValue = BnToLe(x.get());
  if (!publicValue || !privateValue) {
    return std::nullopt;
  }
  return DhKeyPair{std::move(*publicValue), std::move(*privateValue)};
} catch (...) {  // out of memory
  return std::nullopt;
}

std::optional<Bytes> DhAgree(ByteView peerPublic, ByteView privateValue, ByteView modulus) noexcept {
  // The shared key is peer^x mod n: a modular exponentiation with a private exponent.
  return detail::ModExpBytes(peerPublic, privateValue, modulus, Exponent::kSecret);
}

}  // namespace hx::engines
