// Offering Diffie-Hellman to the bound library: the public value of a private value,
// and the shared key with a peer's public value, each one board request. What comes
// back is used only inside 1 < v < p - 1, the range OpenSSL takes.
#include <openssl/crypto.h>

#include <algorithm>
#include <vector>

#include "answer_check.hpp"
#include "hx/offload_binding/expo_offload.hpp"

namespace hx::offload_binding {

namespace {

// Runs `call` into an answer of the modulus's length and copies it to `out` when the
// library answered and the answer is in range; a wrong answer (-1 from `call`, or one
// out of range) is counted.
template <typename Call>
bool TakeInRange(std::span<const std::uint8_t> modulus, std::span<std::uint8_t> out, const Call& call) {
  std::vector<std::uint8_t> answer(modulus.size(), 0);
  bool taken = false;
  const int answered = call(answer.data());  // 1, 0 (declined) or -1 (a wrong answer)
  if (answered == 1) {
    if (detail::InsideDhRange(modulus, answer)) {
      std::copy(answer.begin(), answer.end(), out.begin());
      taken = true;
    } else {
      detail::RejectAnswer();
    }
  } else if (answered < 0) {
    detail::RejectAnswer();
  }
  OPENSSL_cleanse(answer.data(), answer.size());
  return taken;
}

bool SameLength(std::span<const std::uint8_t> modulus, std::initializer_list<std::size_t> sizes) {
  return !modulus.empty() &&
         std::all_of(sizes.begin(), sizes.end(), [&](std::size_t n) { return n == modulus.size(); });
}

}  // namespace

bool ExpoOffload::DhPublicValue(std::span<const std::uint8_t> modulus, std::span<const std::uint8_t> generator,
                                std::span<const std::uint8_t> privateValue,
                                std::span<std::uint8_t> publicValue) const noexcept {
  try {
    if (!hasDiffieHellman() || !SameLength(modulus, {generator.size(), privateValue.size(), publicValue.size()})) {
      return false;
    }
    const auto bytes = static_cast<std::uint32_t>(modulus.size());
    // The board hands back the private value it used: one that is not ours gives
    // away a board that corrupts its answers.
    std::vector<std::uint8_t> used(modulus.size(), 0);
    const bool taken = TakeInRange(modulus, publicValue, [&](std::uint8_t* out) {
      const int answered = dhGenerate_(HX_OFFLOAD_DH_VERSION, modulus.data(), bytes, generator.data(),
                                       privateValue.data(), 0, out, used.data(), 0);
      return answered == 1 && std::equal(used.begin(), used.end(), privateValue.begin()) ? 1 : answered == 1 ? -1 : 0;
    });
    OPENSSL_cleanse(used.data(), used.size());
    return taken;
  } catch (...) {
    return false;
  }
}

bool ExpoOffload::DhSharedKey(std::span<const std::uint8_t> modulus, std::span<const std::uint8_t> privateValue,
                              std::span<const std::uint8_t> peerPublic,
                              std::span<std::uint8_t> sharedKey) const noexcept {
  try {
    if (!hasDiffieHellman() || !SameLength(modulus, {privateValue.size(), peerPublic.size(), sharedKey.size()})) {
      return false;
    }
    if (!detail::InsideDhRange(modulus, peerPublic)) return false;
    const auto bytes = static_cast<std::uint32_t>(modulus.size());
    return TakeInRange(modulus, sharedKey, [&](std::uint8_t* out) {
      return dhAgree_(HX_OFFLOAD_DH_VERSION, modulus.data(), bytes, privateValue.data(), peerPublic.data(), out, 0);
    });
  } catch (...) {
    return false;
  }
}

}  // namespace hx::offload_binding
