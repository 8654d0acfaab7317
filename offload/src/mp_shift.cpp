// Bit shifts of MpInt magnitudes.
#include <cstring>

#include "mp_int.hpp"
#include "mp_scratch.hpp"

namespace hx::offload {

namespace {

// Shifts work in place on the magnitude and put the sign back at the end. The two public functions
// turn a signed count into a direction, and the helpers split it into w whole limbs and s bits: 20
// becomes w = 1, s = 4.
void ShiftRightBy(long long n, MpInt& x) {
  if (n == 0 || MpIsZero(x)) return;
  const int sign = x.length < 0 ? -1 : 1;
  const long long length = detail::Magnitude(x);
  const long long w = n / 16;
  const int s = static_cast<int>(n % 16);
  if (w >= length) {
    x.length = 0;
    return;
  }
  long long result = length - w;
  if (s == 0) {
    std::memmove(x.limbs, x.limbs + w, sizeof(std::uint16_t) * result);
  } else {
    // Going upwards, each source limb is read before it is overwritten.
    for (long long i = 0; i < result; ++i) {
      const std::uint32_t low = x.limbs[i + w] >> s;
      const std::uint32_t high = i + w + 1 < length ? std::uint32_t{x.limbs[i + w + 1]} << (16 - s) : 0u;
      x.limbs[i] = static_cast<std::uint16_t>(low | high);
    }
    // The top limb may shift out entirely: 0x0001 >> 1 leaves length 0.
    if (x.limbs[result - 1] == 0) --result;
  }
  x.length = sign * static_cast<int>(result);
}

void ShiftLeftBy(long long n, MpInt& x) {
  if (n == 0 || MpIsZero(x)) return;
  const int sign = x.length < 0 ? -1 : 1;
  const long long length = detail::Magnitude(x);
  const long long w = n / 16;
  const int s = static_cast<int>(n % 16);
  long long result = length + w;
  if (s == 0) {
    std::memmove(x.limbs + w, x.limbs, sizeof(std::uint16_t) * length);
  } else {
    // Saved first, since with w = 0 the loop overwrites this limb; 0x8001 << 4 gives top 8 above
    // 0x0010.
    const auto top = static_cast<std::uint16_t>(x.limbs[length - 1] >> (16 - s));
    for (long long i = length - 1; i >= 0; --i) {
      const std::uint32_t high = std::uint32_t{x.limbs[i]} << s;
      const std::uint32_t low = i > 0 ? x.limbs[i - 1] >> (16 - s) : 0u;
      x.limbs[i + w] = static_cast<std::uint16_t>(high | low);
    }
    if (top != 0) x.limbs[result++] = top;
  }
  // Cleared last, because these low limbs were still sources for the move.
  std::memset(x.limbs, 0, sizeof(std::uint16_t) * w);
  x.length = sign * static_cast<int>(result);
}

}  // namespace

void MpShiftRight(int n, MpInt& x) {
  if (n < 0) {
    // Widening before negation keeps the lowest int from overflowing.
    ShiftLeftBy(-static_cast<long long>(n), x);
  } else {
    ShiftRightBy(n, x);
  }
}

void MpShiftLeft(int n, MpInt& x) {
  if (n < 0) {
    ShiftRightBy(-static_cast<long long>(n), x);
  } else {
    ShiftLeftBy(n, x);
  }
}

}  // namespace hx::offload
