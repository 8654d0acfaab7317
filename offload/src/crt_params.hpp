#pragma once
// GetCrtParams: decides for one private-exponent request whether the board's CRT
// form can be used and, when it can, hands the request its five operands from the
// cache or from a fresh derivation.
#include <cstdint>
#include <functional>
#include <mutex>
#include <span>
#include <string_view>

#include "board_device.hpp"
#include "crt_cache.hpp"
#include "crt_derivation.hpp"
#include "hx/offload/hxmodex.h"

namespace hx::offload {

// Where the library's debug texts go (the debug output channel).
using DebugSink = std::function<void(std::string_view)>;

// The library-wide state the derivation works under.
struct CrtState {
  CrtState(bool xp, DebugSink sink) : xpOrLater(xp), debug(std::move(sink)) {}

  // The library's lock: the device check, the cache lookup, every derivation with
  // its board requests, and the cache update.
  std::mutex lock;
  CrtCache cache;
  const bool xpOrLater;  // take the provider's primes instead of factoring
  DebugSink debug;
};

// Answers kCrtFail, kCrtUseCrt or kCrtUsePlain. On kCrtUseCrt, `operands` holds a
// copy of the key's operands and the request's p, q, dp, dq and pinv slots point
// into it, so no later change of the cache can reach a submitted request; nothing
// else in the request is touched. Without the lock, it answers kCrtFail at once for
// an odd-length exponent or modulus, a modulus longer than kMaxModulusBytes, an
// exponent longer than the modulus, or a public exponent that is odd-length or
// longer than 4 bytes. Never throws.
int GetCrtParams(CrtState& state, MathDevice& device, devaccess::HxKeyRequest& request, CrtOperands& operands,
                 std::span<const std::uint8_t> exponent, std::span<const std::uint8_t> modulus,
                 std::span<const std::uint8_t> publicExponent, const HxOffloadPrivateKey* privateKey);

}  // namespace hx::offload
