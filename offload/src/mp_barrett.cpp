// Reduction modulo a number: Barrett reduction with a reciprocal found by Newton's
// iteration.
#include <algorithm>

#include "mp_int.hpp"
#include "mp_scratch.hpp"

namespace hx::offload {

namespace {

// x <- 2^bit.
void SetPowerOfTwo(int bit, MpInt& x) {
  const int limbs = bit / 16 + 1;
  std::fill_n(x.limbs, limbs, std::uint16_t{0});
  x.limbs[limbs - 1] = static_cast<std::uint16_t>(1u << (bit % 16));
  x.length = limbs;
}

// MpBitLength(m - 1) for m > 0, without touching m: one less than m's own bit
// length exactly when m is a power of two.
int BitLengthOfPredecessor(const MpInt& m) {
  const int bits = MpBitLength(m);
  for (int i = 0; i < bits - 1; ++i) {
    if (MpTestBit(m, i)) return bits;
  }
  return bits - 1;
}

}  // namespace

void MpReciprocal(const MpInt& m, MpInt& r) {
  if (MpSign(m) <= 0) return;
  const int k = BitLengthOfPredecessor(m);
  // The largest values below are r squared and 2^(2k), about 2k + 4 bits.
  detail::RequireScratch((2LL * k + 4 + 15) / 16);

  detail::MpScratch previous;
  detail::MpScratch t;
  SetPowerOfTwo(k, r);
  MpCopy(r, previous.number);
  for (;;) {  // Newton's iteration for 2^(2k) / m, approached from below
    MpCopy(r, t.number);
    MpMul(t.number, t.number);
    MpShiftRight(k, t.number);
    MpMul(m, t.number);
    MpShiftRight(k, t.number);
    MpAddMag(r, r);
    MpSub(t.number, r);
    if (MpCompare(r, previous.number) <= 0) break;
    MpCopy(r, previous.number);
  }

  detail::MpScratch power;  // correction down to floor(2^(2k) / m)
  SetPowerOfTwo(2 * k, power.number);
  const detail::MpSmall one(1);
  for (;;) {
    MpCopy(r, t.number);
    MpMul(m, t.number);
    if (MpCompare(t.number, power.number) <= 0) break;
    MpSub(one.number, r);
  }
}

void MpReduce(MpInt& r, const MpInt& m, const MpInt& x) {
  MpCopy(x, r);
  if (MpSign(m) <= 0) return;
  detail::RequireScratch(detail::Magnitude(x) + 1LL);  // r, shifted left once when m is 1

  detail::MpScratch mu;
  MpReciprocal(m, mu.number);
  const int s = MpBitLength(mu.number);  // k + 1
  const MpInt negatedModulus{-m.length, m.limbs};
  detail::MpScratch q;
  do {
    MpCopy(r, q.number);
    MpShiftRight(s - 2, q.number);
    MpMul(mu.number, q.number);
    MpShiftRight(s, q.number);
    MpMul(m, q.number);
    MpSub(q.number, r);
    if (MpSign(r) < 0) MpSub(negatedModulus, r);
    if (MpCompare(r, m) >= 0) MpSub(m, r);
  } while (MpCompare(r, m) >= 0);
}

namespace {

// Euclid's quotients are mostly 1, 2 or 3: while the dividend is at most this many
// bits longer than the divisor (a quotient below 2^9), the remainder comes from
// shifting and subtracting, which costs a few subtractions where the reduction's
// reciprocal costs a Newton iteration. The remainder is the same.
constexpr int kShortQuotientBits = 8;

// r <- x mod m for x >= 0 and m > 0, like MpReduce.
void Remainder(MpInt& r, const MpInt& m, const MpInt& x, detail::MpScratch& shifted) {
  const int excess = MpBitLength(x) - MpBitLength(m);
  if (excess > kShortQuotientBits) {
    MpReduce(r, m, x);
    return;
  }
  MpCopy(x, r);
  MpCopy(m, shifted.number);
  shifted.number.length = detail::SignificantLimbs(m);
  if (excess > 0) MpShiftLeft(excess, shifted.number);
  for (int bit = std::max(excess, 0); bit >= 0; --bit) {
    if (MpCompare(r, shifted.number) >= 0) MpSub(shifted.number, r);
    MpShiftRight(1, shifted.number);
  }
}

}  // namespace

void MpGcd(MpInt& g, const MpInt& a, MpInt& b) {
  if (b.length < 0) b.length = -b.length;
  if (MpIsZero(a) || MpIsZero(b)) return;
  detail::RequireScratch(detail::Magnitude(a));
  detail::MpScratch t;
  detail::MpScratch shifted;
  MpCopy(a, t.number);
  if (t.number.length < 0) t.number.length = -t.number.length;
  do {
    MpCopy(b, g);
    Remainder(b, g, t.number, shifted);
    MpCopy(g, t.number);
  } while (!MpIsZero(b));
}

}  // namespace hx::offload
