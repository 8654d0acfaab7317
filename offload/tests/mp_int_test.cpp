// MpInt arithmetic against OpenSSL's BIGNUM on random operands, and the edge cases
// the derivation relies on.
#include <gtest/gtest.h>
#include <openssl/rand.h>

#include <functional>

#include "bn_reference.hpp"
#include "mp_int.hpp"
#include "test_seed.hpp"

namespace hx::offload::testing {
namespace {

struct CtxFree {
  void operator()(BN_CTX* ctx) const { BN_CTX_free(ctx); }
};

// The value must not be INT_MIN, whose negation does not fit an int.
Bn Signed(int value) {
  Bn b = BnWord(static_cast<std::uint64_t>(value < 0 ? -value : value));
  BN_set_negative(b.get(), value < 0);
  return b;
}

// The sign of length is the sign of the number and its magnitude is the limb count, so the top
// limb is at |length| - 1. Zero is normalized only with length 0; the value 1 held in four limbs
// is not.
bool Normalized(const MpInt& x) {
  const int n = x.length < 0 ? -x.length : x.length;
  return n == 0 || x.limbs[n - 1] != 0;
}

// One operation, run on random operands and compared with OpenSSL.
struct RandomCase {
  const char* name;
  int maxBitsA;
  // 0 means that the operation takes no second input. The test then passes a random 16-bit b,
  // which some cases use as the place for their result.
  int maxBitsB;
  bool signedOperands;
  bool normalizedResult;  // the operation trims its result
  int rounds;
  // n is a random shift count or bit number in [nLow, nHigh].
  int nLow;
  int nHigh;
  // Runs the operation; returns the number that holds the result.
  std::function<MpInt(MpInt& a, MpInt& b, int n)> run;
  // Gets the original BIGNUMs, which the operation under test never touches, so it does not matter
  // that most operations overwrite an operand.
  std::function<Bn(const BIGNUM* a, const BIGNUM* b, int n, BN_CTX* ctx)> expect;
};

Bn Add(const BIGNUM* a, const BIGNUM* b) {
  Bn r = NewBn();
  BN_add(r.get(), a, b);
  return r;
}
Bn Sub(const BIGNUM* a, const BIGNUM* b) {
  Bn r = NewBn();
  BN_sub(r.get(), a, b);
  return r;
}
Bn Mul(const BIGNUM* a, const BIGNUM* b, BN_CTX* ctx) {
  Bn r = NewBn();
  BN_mul(r.get(), a, b, ctx);
  return r;
}
// A positive n shifts right and a negative one left, matching MpShiftRight. The magnitude is
// shifted and cut off toward zero: -5 shifted by 1 gives -2, and by -1 gives -10.
Bn Shifted(const BIGNUM* a, int n) {  // magnitude shifted, sign kept
  Bn r = NewBn();
  if (n >= 0) {
    BN_rshift(r.get(), a, n);
  } else {
    BN_lshift(r.get(), a, -n);
  }
  // A value shifted out completely must stay a plain zero without a sign.
  if (!BN_is_zero(r.get())) BN_set_negative(r.get(), BN_is_negative(a));
  return r;
}

const RandomCase kRandomCases[] = {
    {"AddMag", 4096, 4096, false, false, 300, 0, 0,
     [](MpInt& a, MpInt& b, int) {
       MpAddMag(a, b);
       return b;
     },
     [](const BIGNUM* a, const BIGNUM* b, int, BN_CTX*) { return Add(a, b); }},
    {"AddMagDoubling", 4096, 0, false, false, 300, 0, 0,
     [](MpInt& a, MpInt&, int) {
       // Both arguments are the same number, so the sum is written over the very limbs that are
       // still being read.
       MpAddMag(a, a);
       return a;
     },
     [](const BIGNUM* a, const BIGNUM*, int, BN_CTX*) { return Add(a, a); }},
    {"Sub", 4096, 4096, true, true, 300, 0, 0,
     [](MpInt& a, MpInt& b, int) {
       // MpSub subtracts its first argument from its second and leaves the difference there, hence
       // the swapped order in the expected value.
       MpSub(a, b);
       return b;
     },
     [](const BIGNUM* a, const BIGNUM* b, int, BN_CTX*) { return Sub(b, a); }},
    {"SubSelf", 4096, 0, true, true, 300, 0, 0,
     [](MpInt& a, MpInt&, int) {
       MpSub(a, a);
       return a;
     },
     [](const BIGNUM*, const BIGNUM*, int, BN_CTX*) { return BnWord(0); }},
    {"Mul", 2048, 2048, true, true, 300, 0, 0,
     [](MpInt& a, MpInt& b, int) {
       MpMul(a, b);
       return b;
     },
     [](const BIGNUM* a, const BIGNUM* b, int, BN_CTX* ctx) { return Mul(a, b, ctx); }},
    {"MulSquaring", 2048, 0, true, true, 300, 0, 0,
     [](MpInt& a, MpInt&, int) {
       MpMul(a, a);
       return a;
     },
     [](const BIGNUM* a, const BIGNUM*, int, BN_CTX* ctx) { return Mul(a, a, ctx); }},
    {"Compare", 4096, 4096, true, true, 300, 0, 0,
     [](MpInt& a, MpInt& b, int) {
       // The comparison is finished before b is overwritten with its result. Adding 1 moves -1, 0
       // and 1 into a range that BnWord can hold.
       MpSetInt(MpCompare(a, b) + 1, b);  // 0, 1 or 2
       return b;
     },
     [](const BIGNUM* a, const BIGNUM* b, int, BN_CTX*) { return BnWord(static_cast<unsigned>(BN_cmp(a, b) + 1)); }},
    {"CompareEqual", 4096, 0, true, true, 300, 0, 0,
     [](MpInt& a, MpInt& b, int) {
       // Independent random operands are practically never equal, so the equal case has to be made
       // by copying a over b.
       MpCopy(a, b);
       MpSetInt(MpCompare(a, b) + 1, b);
       return b;
     },
     [](const BIGNUM*, const BIGNUM*, int, BN_CTX*) { return BnWord(1); }},
    {"ShiftRight", 4096, 0, true, false, 300, 0, 4200,
     [](MpInt& a, MpInt&, int n) {
       // Counts run up to 4200 while a has at most 4096 bits, so some shifts can move the whole
       // value out.
       MpShiftRight(n, a);
       return a;
     },
     [](const BIGNUM* a, const BIGNUM*, int n, BN_CTX*) { return Shifted(a, n); }},
    {"ShiftRightNegative", 2048, 0, true, false, 300, -2048, -1,
     [](MpInt& a, MpInt&, int n) {
       MpShiftRight(n, a);
       return a;
     },
     [](const BIGNUM* a, const BIGNUM*, int n, BN_CTX*) { return Shifted(a, n); }},
    {"ShiftLeft", 2048, 0, true, true, 300, 0, 2048,
     [](MpInt& a, MpInt&, int n) {
       MpShiftLeft(n, a);
       return a;
     },
     [](const BIGNUM* a, const BIGNUM*, int n, BN_CTX*) { return Shifted(a, -n); }},
    {"ShiftLeftNegative", 4096, 0, true, false, 300, -4200, 0,
     [](MpInt& a, MpInt&, int n) {
       MpShiftLeft(n, a);
       return a;
     },
     [](const BIGNUM* a, const BIGNUM*, int n, BN_CTX*) { return Shifted(a, -n); }},
    {"BitLength", 4096, 0, true, true, 300, 0, 0,
     [](MpInt& a, MpInt& b, int) {
       MpSetInt(MpBitLength(a), b);
       return b;
     },
     [](const BIGNUM* a, const BIGNUM*, int, BN_CTX*) { return BnWord(static_cast<unsigned>(BN_num_bits(a))); }},
    {"TestBit", 4096, 0, false, true, 300, 0, 4095,
     [](MpInt& a, MpInt& b, int n) {
       // n may lie beyond the end of a. Checking the bit length first keeps MpTestBit within the
       // number, and BN_is_bit_set answers 0 for such a bit on the other side.
       MpSetInt(n < MpBitLength(a) && MpTestBit(a, n) ? 1 : 0, b);
       return b;
     },
     [](const BIGNUM* a, const BIGNUM*, int n, BN_CTX*) { return BnWord(BN_is_bit_set(a, n) ? 1 : 0); }},
    {"Reciprocal", 2048, 0, false, true, 300, 0, 0,
     [](MpInt& m, MpInt& r, int) {
       MpReciprocal(m, r);
       return r;
     },
     [](const BIGNUM* m, const BIGNUM*, int, BN_CTX* ctx) {  // floor(2^(2k) / m), k = bits(m - 1)
       // Using the bits of m - 1 rather than of m matters for powers of two. m = 8 has k = 3 and
       // gives 64 / 8 = 8, where the bits of 8 itself would give k = 4 and 256 / 8 = 32. For m =
       // 5, k is also 3 and the result is 64 / 5 = 12.
       Bn predecessor = BnCopy(m);
       BN_sub_word(predecessor.get(), 1);
       Bn power = NewBn();
       BN_set_bit(power.get(), 2 * BN_num_bits(predecessor.get()));
       Bn r = NewBn();
       BN_div(r.get(), nullptr, power.get(), m, ctx);
       return r;
     }},
    {"Reduce", 4096, 2048, false, true, 300, 0, 0,
     [](MpInt& x, MpInt& m, int) {
       OwnedMp r;
       MpReduce(*r, m, x);
       // The remainder must be copied out of r before returning: an MpInt returned by value
       // carries only the length and a pointer to the limbs, and the limbs of r go away with this
       // scope.
       MpCopy(*r, x);
       return x;
     },
     [](const BIGNUM* x, const BIGNUM* m, int, BN_CTX* ctx) {
       Bn r = NewBn();
       BN_nnmod(r.get(), x, m, ctx);
       return r;
     }},
    {"ReduceInPlace", 4096, 2048, false, true, 300, 0, 0,
     [](MpInt& x, MpInt& m, int) {
       // The number to reduce is also the place for the remainder, so the reduction must not lose
       // x before it has finished with it.
       MpReduce(x, m, x);
       return x;
     },
     [](const BIGNUM* x, const BIGNUM* m, int, BN_CTX* ctx) {
       Bn r = NewBn();
       BN_nnmod(r.get(), x, m, ctx);
       return r;
     }},
    {"Gcd", 2048, 2048, true, false, 40, 0, 0,
     [](MpInt& a, MpInt& b, int) {
       OwnedMp g;
       // A copy from before the call, to prove that MpGcd leaves a alone. Only after that check is
       // a reused below to carry the result out.
       const Bn before = ToBn(a);
       MpGcd(*g, a, b);
       EXPECT_TRUE(MpIsZero(b)) << "b is consumed";
       EXPECT_EQ(BN_cmp(ToBn(a).get(), before.get()), 0) << "a is unchanged";
       MpCopy(*g, a);
       return a;
     },
     [](const BIGNUM* a, const BIGNUM* b, int, BN_CTX* ctx) {
       Bn g = NewBn();
       BN_gcd(g.get(), a, b, ctx);
       return g;
     }},
};

class MpIntRandomTest : public ::testing::TestWithParam<RandomCase> {};

// Each round draws operands as BIGNUMs, runs the operation on MpInt copies of them and has OpenSSL
// compute the same from the originals. The value is compared first; the trimmed length is demanded
// only from operations that promise it. The failure text prints the operands in hex so that a case
// can be repeated by hand.
TEST_P(MpIntRandomTest, AgreesWithOpenSsl) {
  const RandomCase& c = GetParam();
  std::unique_ptr<BN_CTX, CtxFree> ctx(BN_CTX_new());
  hx::testing::SeededRandom random;
  auto bits = [&random](int low, int high, bool negative = false) {
    const int length = random.Int(low, high);
    return RandomBits(random.engine(), length, negative);
  };
  for (int round = 0; round < c.rounds; ++round) {
    const bool sharedFactor = round % 3 == 0 && c.maxBitsB > 0;  // gives the gcd something to find
    Bn a = bits(16, c.maxBitsA, c.signedOperands && random.Int(0, 1));
    Bn b = c.maxBitsB > 0 ? bits(16, c.maxBitsB, c.signedOperands && random.Int(0, 1))
                          : bits(16, 16, c.signedOperands && random.Int(0, 1));
    // Two random numbers mostly have a very small common divisor. Every third gcd round therefore
    // builds both operands from one factor, and two parts of at most 1024 bits each keep the
    // products within the 2048-bit limit of the case.
    if (sharedFactor && std::string_view(c.name) == "Gcd") {
      Bn factor = bits(16, 1024);
      Bn cofactorA = bits(16, 1024), cofactorB = bits(16, 1024);
      BN_mul(a.get(), factor.get(), cofactorA.get(), ctx.get());
      BN_mul(b.get(), factor.get(), cofactorB.get(), ctx.get());
    }
    const int n = random.Int(c.nLow, c.nHigh);
    // The room is far larger than the operand because results grow in place: a sum may need one
    // more limb, a product the limbs of both factors.
    OwnedMp ma(a.get(), 2 * kMpScratchLimbs);
    OwnedMp mb(b.get(), 2 * kMpScratchLimbs);
    const MpInt result = c.run(*ma, *mb, n);
    const Bn expected = c.expect(a.get(), b.get(), n, ctx.get());
    ASSERT_EQ(BN_cmp(ToBn(result).get(), expected.get()), 0)
        << c.name << " a=" << Hex(a.get()) << " b=" << Hex(b.get()) << " n=" << n << " got " << Hex(ToBn(result).get())
        << " expected " << Hex(expected.get());
    if (c.normalizedResult) {
      ASSERT_TRUE(Normalized(result)) << c.name << " a=" << Hex(a.get());
    }
  }
}

// GoogleTest builds the test names from these strings, so each name must be unique and consist of
// letters and digits.
INSTANTIATE_TEST_SUITE_P(Operations, MpIntRandomTest, ::testing::ValuesIn(kRandomCases),
                         [](const auto& test) { return std::string(test.param.name); });

// The stated edge cases: exact values and exact lengths.
struct EdgeCase {
  const char* name;
  // Makes its own assertions. A failing ASSERT leaves only the lambda, which ends the case because
  // nothing runs after it.
  std::function<void()> check;
};

const EdgeCase kEdgeCases[] = {
    {"FiveMinusFiveIsZeroWithLengthZero",
     [] {
       OwnedMp a(Signed(5).get()), b(Signed(5).get());
       MpSub(*a, *b);
       EXPECT_EQ(b->length, 0);
     }},
    {"SubtractingZeroLeavesB",
     [] {
       OwnedMp zero, b(Signed(-77).get());
       MpSub(*zero, *b);
       EXPECT_EQ(BN_cmp(ToBn(*b).get(), Signed(-77).get()), 0);
     }},
    {"SubtractingFromZeroNegates",
     [] {
       // The variable named zero receives 0 - 1234567: the second argument is both the minuend and
       // the result.
       OwnedMp a(Signed(1234567).get()), zero;
       MpSub(*a, *zero);
       EXPECT_EQ(BN_cmp(ToBn(*zero).get(), Signed(-1234567).get()), 0);
     }},
    {"CompareMixedSigns",
     [] {
       OwnedMp minus3(Signed(-3).get()), five(Signed(5).get());
       Bn big = BnWord(1ull << 40);
       BN_set_negative(big.get(), 1);
       OwnedMp minusBig(big.get());
       EXPECT_EQ(MpCompare(*minus3, *five), -1);
       EXPECT_EQ(MpCompare(*five, *minus3), 1);
       // minusBig has more limbs than minus3 and is still the smaller one: between two negative
       // numbers the order of the magnitudes is reversed.
       EXPECT_EQ(MpCompare(*minusBig, *minus3), -1);
     }},
    {"ZeroTopLimbsAreAccepted",
     [] {  // 1 as the board may return it: four limbs, three of them zero
       std::uint16_t limbs[4] = {1, 0, 0, 0};
       std::uint16_t zeros[3] = {0, 0, 0};
       const MpInt one{4, limbs}, zero{3, zeros};
       OwnedMp five(Signed(5).get()), normalOne(Signed(1).get());
       EXPECT_TRUE(MpIsOne(one));
       EXPECT_TRUE(MpIsZero(zero));
       EXPECT_EQ(MpSign(zero), 0);
       // Going by length alone would rank this four-limb 1 above the one-limb 5, so the comparison
       // has to skip zero top limbs.
       EXPECT_EQ(MpCompare(one, *five), -1);
       EXPECT_EQ(MpCompare(one, *normalOne), 0);
       EXPECT_EQ(MpCompare(zero, *normalOne), -1);
       EXPECT_EQ(MpBitLength(one), 1);
     }},
    {"CarriesAndBorrowsRunIntoTheLongerOperand",
     [] {  // random operands seldom carry or borrow past the shorter one's limbs
       const struct {
         bool add;  // MpAddMag(a, b): b <- a + b; else MpSub(a, b): b <- b - a
         const char* a;
         const char* b;
       } cases[] = {
           {true, "FFFFFFFFFFFF", "1"},  // through every limb of a into a new one
           {true, "1", "FFFFFFFFFFFF"},  // the same through b's own limbs
           {true, "FFFF", "FFFFFFFFFFFF"},
           {true, "5FFFFFFFF", "1"},  // stops inside the longer operand
           {true, "1", "5FFFFFFFF"},
           {true, "FFFFFFFF00000001", "FFFFFFFF"},  // from the shorter part through the longer
           {false, "-1", "FFFFFFFFFFFF"},           // opposite signs add the magnitudes
           {false, "FFFFFFFFFFFF", "-1"},
           {false, "1", "1000000000000"},  // a borrow through the longer operand
           {false, "1000000000001", "1"},
       };
       // In the first case three full limbs plus 1 give 1000000000000, a 1 in a new fourth limb
       // above three zero limbs. Subtracting -1 from FFFFFFFFFFFF must reach the same value
       // through MpSub.
       for (const auto& c : cases) {
         SCOPED_TRACE(std::string(c.add ? "add " : "sub ") + c.a + ", " + c.b);
         BIGNUM* a = nullptr;
         BIGNUM* b = nullptr;
         // BN_hex2bn allocates the number when it is given a null pointer; the two Bn objects
         // below take over ownership.
         ASSERT_TRUE(BN_hex2bn(&a, c.a) && BN_hex2bn(&b, c.b));
         const Bn ownedA(a), ownedB(b);
         Bn expected = NewBn();
         ASSERT_TRUE(c.add ? BN_add(expected.get(), a, b) : BN_sub(expected.get(), b, a));
         OwnedMp ma(a), mb(b);
         c.add ? MpAddMag(*ma, *mb) : MpSub(*ma, *mb);
         EXPECT_EQ(Hex(ToBn(*mb).get()), Hex(expected.get()));
         EXPECT_TRUE(Normalized(*mb));
       }
     }},
    {"ZeroFactorGivesLengthZero",
     [] {
       hx::testing::SeededRandom random;
       OwnedMp zero, b(RandomBits(random.engine(), 300).get());
       MpMul(*zero, *b);
       // The product has to be trimmed down to length 0, not left as the limbs of b filled with
       // zeros.
       EXPECT_EQ(b->length, 0);
     }},
    {"ShiftRightPastTheValue",
     [] {
       // 0x1FFFF has 17 bits: a shift by 17 leaves nothing and length 0, a shift by 16 leaves the
       // single top bit in one limb.
       OwnedMp x(BnWord(0x1FFFF).get());
       MpShiftRight(17, *x);
       EXPECT_EQ(x->length, 0);
       OwnedMp y(BnWord(0x1FFFF).get());
       MpShiftRight(16, *y);
       EXPECT_EQ(y->length, 1);
       EXPECT_EQ(y->limbs[0], 1);
     }},
    {"ShiftLeftGrowsATopLimb",
     [] {
       // 0xF123 shifted by 4 is 0xF1230, which splits into the low limb 0x1230 and a new top limb
       // of 15.
       OwnedMp x(BnWord(0xF123).get());
       MpShiftLeft(4, *x);
       EXPECT_EQ(x->length, 2);
       EXPECT_EQ(x->limbs[1], 15);
       EXPECT_EQ(x->limbs[0], 0x1230);
     }},
    {"BitLengths",
     [] {
       // 0x8000 is the highest bit of the first limb and 0x10000 the lowest bit of the second, so
       // the lengths 16 and 17 lie on either side of the limb boundary.
       for (const auto& [value, bits] : {std::pair{0u, 0}, {1u, 1}, {0x8000u, 16}, {0x10000u, 17}}) {
         OwnedMp x(BnWord(value).get());
         EXPECT_EQ(MpBitLength(*x), bits) << value;
       }
     }},
    {"SetIntLengths",
     [] {
       OwnedMp x;
       MpSetInt(0, *x);
       EXPECT_EQ(x->length, 0);
       // The lowest limb is cleared as well, although a length of 0 already means zero.
       EXPECT_EQ(x->limbs[0], 0);
       // The length is 1 and not -1: MpSetInt stores the magnitude and drops the sign.
       MpSetInt(-65535, *x);
       EXPECT_EQ(x->length, 1);
       MpSetInt(65536, *x);
       EXPECT_EQ(x->length, 2);
       // The magnitude 2^31 does not fit an int32, so a plain negation inside MpSetInt would
       // overflow.
       MpSetInt(INT32_MIN, *x);
       EXPECT_EQ(BN_cmp(ToBn(*x).get(), BnWord(1ull << 31).get()), 0);
     }},
    {"ReduceBelowAndAtTheModulus",
     [] {
       OwnedMp m(BnWord(1000003).get()), x(BnWord(999).get()), r;
       MpReduce(*r, *m, *x);
       EXPECT_EQ(BN_cmp(ToBn(*r).get(), BnWord(999).get()), 0);
       // The modulus itself is the first value that must be reduced, and its remainder has to be a
       // zero of length 0.
       MpReduce(*r, *m, *m);
       EXPECT_TRUE(MpIsZero(*r));
       EXPECT_EQ(r->length, 0);
     }},
    {"ReduceBySmallModuli",
     [] {
       hx::testing::SeededRandom random;
       const Bn x = RandomBits(random.engine(), 2000);
       std::unique_ptr<BN_CTX, CtxFree> ctx(BN_CTX_new());
       // Starts at 1, where every remainder is 0, and runs past 256, so powers of two and their
       // neighbours are covered by moduli far shorter than x.
       for (unsigned modulus = 1; modulus <= 300; ++modulus) {
         OwnedMp mx(x.get()), m(BnWord(modulus).get()), r;
         MpReduce(*r, *m, *mx);
         EXPECT_EQ(BN_cmp(ToBn(*r).get(), BnWord(BN_mod_word(x.get(), modulus)).get()), 0) << modulus;
       }
     }},
    {"GcdWithAZeroLeavesG",
     [] {
       OwnedMp g(BnWord(42).get()), a(BnWord(12).get()), zero;
       // With a zero operand g is not written at all: it keeps 42 instead of becoming 12, so a
       // caller has to rule out zeros or set g beforehand.
       MpGcd(*g, *a, *zero);
       EXPECT_EQ(BN_cmp(ToBn(*g).get(), BnWord(42).get()), 0);
       OwnedMp b(BnWord(12).get());
       MpGcd(*g, *zero, *b);
       EXPECT_EQ(BN_cmp(ToBn(*g).get(), BnWord(42).get()), 0);
     }},
    {"ReciprocalOfSmallModuli",
     [] {  // every m up to 5000: floor(2^(2k) / m), k = bits(m - 1); 3 gives 5, 2^j gives 2^j
       for (unsigned m = 1; m <= 5000; ++m) {
         // For the largest m, 5000, k is 13, so 2^(2k) is 2^26 and the expected value can be
         // computed in 64 bits.
         const int k = m == 1 ? 0 : std::bit_width(m - 1);
         OwnedMp mm(BnWord(m).get()), r;
         MpReciprocal(*mm, *r);
         ASSERT_EQ(BN_cmp(ToBn(*r).get(), BnWord((1ull << (2 * k)) / m).get()), 0) << m;
       }
     }},
    {"ReciprocalOfZeroOrNegativeLeavesR",
     [] {
       OwnedMp zero, negative(Signed(-9).get()), r(BnWord(77).get());
       MpReciprocal(*zero, *r);
       MpReciprocal(*negative, *r);
       EXPECT_EQ(BN_cmp(ToBn(*r).get(), BnWord(77).get()), 0);
     }},
    {"GcdAgreesWithOpenSslWhateverTheQuotients",
     [] {  // first quotients of every size around where the remainder changes method,
           // b shaped like a board result (zero top limbs)
       hx::testing::SeededRandom random;
       std::unique_ptr<BN_CTX, CtxFree> ctx(BN_CTX_new());
       for (const int quotientBits : {0, 1, 2, 7, 8, 9, 10, 64, 1000}) {
         for (int round = 0; round < 4; ++round) {
           const Bn b = RandomBits(random.engine(), 1024);
           // At most 1023 bits, so the remainder is smaller than the 1024-bit b and a = quotient *
           // b + remainder has exactly the chosen first quotient. Size 0 makes a the remainder
           // alone, which is below b and gives a first quotient of 0.
           const Bn remainder = RandomBits(random.engine(), random.Int(1, 1023));
           Bn a = NewBn();
           if (quotientBits == 0) {
             BN_copy(a.get(), remainder.get());
           } else {
             const Bn quotient = RandomBits(random.engine(), quotientBits);
             BN_mul(a.get(), quotient.get(), b.get(), ctx.get());
             BN_add(a.get(), a.get(), remainder.get());
           }
           OwnedMp ma(a.get()), mb(b.get()), g;
           mb->length += 3;  // zero top limbs, as a board result may carry
           mb->limbs[mb->length - 1] = mb->limbs[mb->length - 2] = mb->limbs[mb->length - 3] = 0;
           // Overwrites mb, so the expected value below is taken from the BIGNUMs.
           MpGcd(*g, *ma, *mb);
           Bn expected = NewBn();
           BN_gcd(expected.get(), a.get(), b.get(), ctx.get());
           ASSERT_EQ(BN_cmp(ToBn(*g).get(), expected.get()), 0) << quotientBits << " a=" << Hex(a.get());
           EXPECT_TRUE(MpIsZero(*mb));
         }
       }
     }},
    {"OversizedOperandsAreRefused",
     [] {  // a product beyond the scratch size throws instead of overrunning it
       hx::testing::SeededRandom random;
       // 3000 bits take 188 limbs and the product at most 376, which would fit the 600 limbs of b.
       // The exception therefore comes from the limit on the scratch space, not from the room in
       // the operands.
       OwnedMp a(RandomBits(random.engine(), 3000).get(), 600), b(RandomBits(random.engine(), 3000).get(), 600);
       EXPECT_THROW(MpMul(*a, *b), std::length_error);
       OwnedMp m(RandomBits(random.engine(), 3000).get(), 600), r(600);
       // The reciprocal itself would fit r, but it is derived from 2^(2k), which has about 6000
       // bits here.
       EXPECT_THROW(MpReciprocal(*m, *r), std::length_error);
     }},
};

class MpIntEdgeTest : public ::testing::TestWithParam<EdgeCase> {};

TEST_P(MpIntEdgeTest, Holds) { GetParam().check(); }

INSTANTIATE_TEST_SUITE_P(Cases, MpIntEdgeTest, ::testing::ValuesIn(kEdgeCases),
                         [](const auto& test) { return std::string(test.param.name); });

}  // namespace
}  // namespace hx::offload::testing
