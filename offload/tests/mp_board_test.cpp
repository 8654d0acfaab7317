// Modular multiplication and exponentiation on the board (a software board here):
// the math record, the results against OpenSSL, the request count, and failures.
#include <gtest/gtest.h>

#include "bn_reference.hpp"
#include "fake_board.hpp"
#include "mp_board.hpp"
#include "test_seed.hpp"

namespace hx::offload::testing {
namespace {

using Reply = FakeBoard::Reply;

struct CtxFree {
  void operator()(BN_CTX* ctx) const { BN_CTX_free(ctx); }
};

// The reference result, computed from the original BIGNUMs, since the board call overwrites its
// first factor with the product.
Bn ModMul(const BIGNUM* a, const BIGNUM* b, const BIGNUM* m) {
  std::unique_ptr<BN_CTX, CtxFree> ctx(BN_CTX_new());
  Bn r = NewBn();
  BN_mod_mul(r.get(), a, b, m, ctx.get());
  return r;
}

Bn ModExp(const BIGNUM* x, const BIGNUM* e, const BIGNUM* m) {
  std::unique_ptr<BN_CTX, CtxFree> ctx(BN_CTX_new());
  Bn r = NewBn();
  BN_mod_exp(r.get(), x, e, m, ctx.get());
  return r;
}

TEST(MpModMulBoard, SendsOneMathRecordAndTakesTheProduct) {
  hx::testing::SeededRandom random;
  // The sizes sit around limb boundaries: 16 bits fill one limb, 17 need a second, and 2047 leaves
  // the top limb partly used. The second factor is about half as long, so its length in the record
  // cannot be mistaken for the modulus length.
  for (const int bits : {16, 17, 500, 1024, 2047, 2048}) {
    FakeBoard board;
    const Bn m = RandomBits(random.engine(), bits), a = RandomBits(random.engine(), bits),
             b = RandomBits(random.engine(), bits / 2 + 1);
    OwnedMp ma(a.get()), mb(b.get()), mm(m.get());
    ASSERT_TRUE(MpModMulBoard(board, *ma, *mb, *mm)) << bits;
    EXPECT_EQ(BN_cmp(ToBn(*ma).get(), ModMul(a.get(), b.get(), m.get()).get()), 0) << bits;
    EXPECT_EQ(board.mathRequests, 1);
    EXPECT_EQ(board.layoutErrors, 0);
    const HxMathRequest sent = board.lastMath();
    const auto mLimbs = static_cast<std::uint32_t>(mm->length);
    // Lengths are sent in whole 16-bit limbs, so a two-limb modulus is announced as 32 bits even
    // if its value has only 17.
    EXPECT_EQ(sent.w.bits, mLimbs * 16);
    EXPECT_EQ(sent.w.data, mm->limbs);
    EXPECT_EQ(sent.z.bits, static_cast<std::uint32_t>(mb->length) * 16);
    EXPECT_EQ(sent.z.data, mb->limbs);
    // Only the pointer is compared for y: ma holds the product by now, and its length may differ
    // from the one that was sent.
    EXPECT_EQ(sent.y.data, ma->limbs);
    EXPECT_EQ(sent.operation, devaccess::HX_MATH_MOD_MUL);
  }
}

TEST(MpModMulBoard, SquaresWithTheSameNumberAsBothFactors) {
  hx::testing::SeededRandom random;
  FakeBoard board;
  const Bn m = RandomBits(random.engine(), 1024), a = RandomBits(random.engine(), 1000);
  OwnedMp ma(a.get()), mm(m.get());
  ASSERT_TRUE(MpModMulBoard(board, *ma, *ma, *mm));
  EXPECT_EQ(BN_cmp(ToBn(*ma).get(), ModMul(a.get(), a.get(), m.get()).get()), 0);
  EXPECT_EQ(board.lastMath().y.data, board.lastMath().z.data);
}

TEST(MpModMulBoard, AFailureLeavesTheFactorUnchanged) {
  hx::testing::SeededRandom random;
  // With kOverlongLength both the call and the result report success, so the multiplication has to
  // notice by itself that the returned length exceeds the area it offered.
  for (const Reply reply : {Reply::kFailCall, Reply::kFailResult, Reply::kOverlongLength}) {
    FakeBoard board;
    board.mathPlan = [reply](int) { return reply; };
    const Bn m = RandomBits(random.engine(), 512), a = RandomBits(random.engine(), 500);
    OwnedMp ma(a.get()), mm(m.get());
    EXPECT_FALSE(MpModMulBoard(board, *ma, *ma, *mm));
    EXPECT_EQ(BN_cmp(ToBn(*ma).get(), a.get()), 0);
  }
}

TEST(MpModExpBoard, AgreesWithOpenSslAtOneRequestPerBitAfterTheFirstPlusOnePerSetBit) {
  hx::testing::SeededRandom random;
  for (int round = 0; round < 40; ++round) {
    const int bits = random.Int(16, 1024);
    const Bn m = RandomBits(random.engine(), bits), x = RandomBits(random.engine(), bits - 1),
             e = RandomBits(random.engine(), std::min(bits, 300));
    FakeBoard board;
    OwnedMp mx(x.get()), me(e.get()), mm(m.get());
    ASSERT_TRUE(MpModExpBoard(board, *mx, *me, *mm));
    ASSERT_EQ(BN_cmp(ToBn(*mx).get(), ModExp(x.get(), e.get(), m.get()).get()), 0) << Hex(m.get());
    int setBits = 0;
    for (int i = 0; i < BN_num_bits(e.get()); ++i) setBits += BN_is_bit_set(e.get(), i);
    // One squaring for each bit after the first and one multiplication for each set bit, the top
    // one included. For e = 13, binary 1101, that is 3 + 3 = 6 requests.
    EXPECT_EQ(board.mathRequests, BN_num_bits(e.get()) - 1 + setBits);
  }
}

TEST(MpModExpBoard, ExponentZeroGivesOneWithoutARequestAndOneGivesXModM) {
  hx::testing::SeededRandom random;
  // x is longer than the modulus, so exponent one cannot simply leave x as it is: its single
  // request has to reduce x modulo m.
  const Bn m = RandomBits(random.engine(), 256), x = RandomBits(random.engine(), 400);
  FakeBoard board;
  OwnedMp mx(x.get()), zero, mm(m.get());
  ASSERT_TRUE(MpModExpBoard(board, *mx, *zero, *mm));
  EXPECT_TRUE(MpIsOne(*mx));
  EXPECT_EQ(board.mathRequests, 0);

  OwnedMp my(x.get()), one(BnWord(1).get());
  ASSERT_TRUE(MpModExpBoard(board, *my, *one, *mm));
  EXPECT_EQ(board.mathRequests, 1);
  Bn reduced = NewBn();
  std::unique_ptr<BN_CTX, CtxFree> ctx(BN_CTX_new());
  BN_nnmod(reduced.get(), x.get(), m.get(), ctx.get());
  EXPECT_EQ(BN_cmp(ToBn(*my).get(), reduced.get()), 0);
}

TEST(MpModExpBoard, TheFirstFailedMultiplicationEndsIt) {
  hx::testing::SeededRandom random;
  FakeBoard board;
  // Requests are numbered from 0, so number 5 is the sixth. A count of exactly 6 afterwards proves
  // that nothing was sent after the failure, although a 200-bit exponent needs far more requests.
  board.mathPlan = [](int n) { return n == 5 ? Reply::kFailResult : Reply::kCompute; };
  const Bn m = RandomBits(random.engine(), 512), x = RandomBits(random.engine(), 500),
           e = RandomBits(random.engine(), 200);
  OwnedMp mx(x.get()), me(e.get()), mm(m.get());
  EXPECT_FALSE(MpModExpBoard(board, *mx, *me, *mm));
  EXPECT_EQ(board.mathRequests, 6);
}

}  // namespace
}  // namespace hx::offload::testing
