#pragma once
// Signed multi-precision integers with 16-bit limbs, least significant limb first:
// exactly what the CRT derivation needs and nothing more.
//
// An MpInt is a descriptor only. It neither owns nor knows the size of its limb
// storage: every operation writes into storage that the caller supplies, and the
// caller guarantees it is large enough for the result. Scratch values live in fixed
// local buffers of kMpScratchLimbs limbs (no heap); an operand that could not fit
// them raises std::length_error instead of overrunning the stack.
//
// Argument order: in two-operand arithmetic the receiving number comes last
// (b <- a + b); in reduction and the gcd it comes first; the board operations take
// the device first and the receiving number second.
#include <cstdint>

namespace hx::offload {

// Size of every scratch number. A 2048-bit modulus needs at most 258 limbs (the
// square of its reciprocal inside MpReciprocal).
inline constexpr int kMpScratchLimbs = 260;

struct MpInt {
  std::int32_t length = 0;         // magnitude: limbs in use; sign: the number's sign
  std::uint16_t* limbs = nullptr;  // least significant first
};

// A number is zero when all its limbs in use are zero. Results from the board may
// carry zero top limbs; comparison, the zero test and the one test accept them.

void MpCopy(const MpInt& a, MpInt& b);    // b <- a
void MpSetInt(std::int32_t v, MpInt& x);  // x <- |v|; 0 gives length 0
bool MpIsZero(const MpInt& x);
bool MpIsOne(const MpInt& x);  // magnitude 1, sign ignored
int MpSign(const MpInt& x);    // 0, +1 or -1
void MpNegate(MpInt& x);
int MpCompare(const MpInt& a, const MpInt& b);  // -1, 0, +1, signs included

void MpAddMag(const MpInt& a, MpInt& b);  // b <- a + b, both non-negative; a may be b
void MpSub(const MpInt& a, MpInt& b);     // b <- b - a, any signs
void MpMul(const MpInt& a, MpInt& b);     // b <- a * b; a may be b

void MpShiftRight(int n, MpInt& x);    // magnitude >>= n, sign kept; negative n shifts left
void MpShiftLeft(int n, MpInt& x);     // magnitude <<= n, sign kept; negative n shifts right
int MpBitLength(const MpInt& x);       // highest set bit + 1; 0 for zero
int MpTestBit(const MpInt& x, int n);  // non-zero when bit n of the magnitude is set

// r <- floor(2^(2k) / m) with k = MpBitLength(m - 1), for m > 0 (else r untouched).
void MpReciprocal(const MpInt& m, MpInt& r);
// r <- x mod m for x >= 0 and m > 0 (Barrett); r may be x. For m <= 0, r <- x.
void MpReduce(MpInt& r, const MpInt& m, const MpInt& x);
// g <- gcd(a, b); b is consumed (ends zero), a unchanged. g untouched when a or b is zero.
void MpGcd(MpInt& g, const MpInt& a, MpInt& b);

}  // namespace hx::offload
