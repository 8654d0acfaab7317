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
// library answered and the answer is in range.
template <typename Call>
bool TakeInRange(std::span<const std::uint8_t> modulus, std::span<std::uint8_t> out, const Call& call) {
  std::vector<std::uint8_t> answer(modulus.size(), 0);
  bool taken = false;
  if (call(answer.data()) == 1) {
    if (detail::InsideDhRange(modulus, answer)) {
      std::copy(answer.begin(), answer.end(), out.begin());
      taken = true;
    } else {
      detail::CountRejectedOffloadAnswer();
    }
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
    return TakeInRange(modulus, publicValue, [&](std::uint8_t* out) {
      return dhGenerate_(HX_OFFLOAD_DH_VERSION, modulus.data(), bytes, generator.data(), privateValue.data(), 0, out,
                         nullptr, 0);
    });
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
