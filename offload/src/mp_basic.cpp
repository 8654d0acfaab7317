// Copying, constants, tests and comparison of MpInt numbers.
#include <bit>
#include <cstring>

#include "mp_int.hpp"
#include "mp_scratch.hpp"

namespace hx::offload {

using detail::CompareMagnitudes;
using detail::Magnitude;

// Basic operations on numbers whose sign is carried by length. Copying keeps zero top limbs, while
// the zero test, sign, comparison and bit length look past them, so padded board results compare
// by value. The destination needs room for all limbs in use.
void MpCopy(const MpInt& a, MpInt& b) {
  if (a.limbs != b.limbs) std::memmove(b.limbs, a.limbs, sizeof(std::uint16_t) * Magnitude(a));
  b.length = a.length;
}

void MpSetInt(std::int32_t v, MpInt& x) {
  // Negating as unsigned keeps the lowest int32 defined: it gives magnitude 0x80000000.
  const std::uint32_t magnitude = v < 0 ? 0u - static_cast<std::uint32_t>(v) : static_cast<std::uint32_t>(v);
  x.limbs[0] = static_cast<std::uint16_t>(magnitude);
  if (magnitude == 0) {
    x.length = 0;
  } else if (magnitude < 0x10000u) {
    x.length = 1;
  } else {
    x.limbs[1] = static_cast<std::uint16_t>(magnitude >> 16);
    x.length = 2;
  }
}

bool MpIsZero(const MpInt& x) { return detail::SignificantLimbs(x) == 0; }

bool MpIsOne(const MpInt& x) { return detail::SignificantLimbs(x) == 1 && x.limbs[0] == 1; }

int MpSign(const MpInt& x) {
  if (MpIsZero(x)) return 0;
  return x.length > 0 ? 1 : -1;
}

void MpNegate(MpInt& x) { x.length = -x.length; }

int MpCompare(const MpInt& a, const MpInt& b) {
  const int sa = MpSign(a);
  const int sb = MpSign(b);
  if (sa != sb) return sa < sb ? -1 : 1;
  if (sa == 0) return 0;
  const int c = CompareMagnitudes(a, b);
  // For two negatives the larger magnitude is the smaller number: -5 against -3 has c = 1 and
  // gives -1.
  return sa > 0 ? c : -c;
}

int MpBitLength(const MpInt& x) {
  const int n = detail::SignificantLimbs(x);
  if (n == 0) return 0;
  // Limbs {0, 1} give 16 + 1 = 17 bits.
  return (n - 1) * 16 + std::bit_width(x.limbs[n - 1]);
}

int MpTestBit(const MpInt& x, int n) {
  if (n < 0 || n / 16 >= Magnitude(x)) return 0;
  return (x.limbs[n / 16] >> (n % 16)) & 1;
}

}  // namespace hx::offload
