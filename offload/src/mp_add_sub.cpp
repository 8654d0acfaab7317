// Addition and subtraction of MpInt numbers.
#include <algorithm>

#include "mp_int.hpp"
#include "mp_scratch.hpp"

namespace hx::offload {

using detail::CompareMagnitudes;
using detail::Magnitude;
using detail::SignificantLimbs;

namespace {

// |b| <- |a| + |b|, result non-negative. Each limb of a is read before b's limb at
// the same position is written, so a may be b.
void AddMagnitudes(const MpInt& a, MpInt& b) {
  const int la = Magnitude(a);
  const int lb = Magnitude(b);
  const int shorter = std::min(la, lb);
  const int longer = std::max(la, lb);
  std::uint32_t carry = 0;
  for (int i = 0; i < shorter; ++i) {
    const std::uint32_t sum = std::uint32_t{a.limbs[i]} + b.limbs[i] + carry;
    b.limbs[i] = static_cast<std::uint16_t>(sum);
    carry = sum >> 16;
  }
  const std::uint16_t* rest = la > lb ? a.limbs : b.limbs;
  for (int i = shorter; i < longer; ++i) {
    const std::uint32_t sum = std::uint32_t{rest[i]} + carry;
    b.limbs[i] = static_cast<std::uint16_t>(sum);
    carry = sum >> 16;
  }
  int length = longer;
  if (carry != 0) b.limbs[length++] = 1;
  b.length = length;
}

// dest <- |big| - |small| with |big| >= |small|, trimmed of zero top limbs; dest may
// be either operand (each position is read before it is written).
void SubtractMagnitudes(const MpInt& big, const MpInt& small, MpInt& dest) {
  const int lbig = SignificantLimbs(big);
  const int lsmall = SignificantLimbs(small);
  std::uint32_t borrow = 0;
  for (int i = 0; i < lbig; ++i) {
    const std::uint32_t subtrahend = (i < lsmall ? small.limbs[i] : 0u) + borrow;
    const std::uint32_t minuend = big.limbs[i];
    dest.limbs[i] = static_cast<std::uint16_t>(minuend - subtrahend);
    borrow = minuend < subtrahend ? 1 : 0;
  }
  int length = lbig;
  while (length > 0 && dest.limbs[length - 1] == 0) --length;
  dest.length = length;
}

}  // namespace

void MpAddMag(const MpInt& a, MpInt& b) { AddMagnitudes(a, b); }

void MpSub(const MpInt& a, MpInt& b) {
  const int sa = MpSign(a);
  const int sb = MpSign(b);
  if (sa == 0) return;
  if (sb == 0) {
    MpCopy(a, b);
    MpNegate(b);
    return;
  }
  if (sa != sb) {  // b - a = sign(b) * (|b| + |a|)
    AddMagnitudes(a, b);
    if (sb < 0) MpNegate(b);
    return;
  }
  if (CompareMagnitudes(b, a) >= 0) {  // same signs, |b| >= |a|: sign(b) * (|b| - |a|)
    SubtractMagnitudes(b, a, b);
    if (sb < 0) MpNegate(b);
  } else {  // -sign(b) * (|a| - |b|)
    SubtractMagnitudes(a, b, b);
    if (sb > 0) MpNegate(b);
  }
}

}  // namespace hx::offload
