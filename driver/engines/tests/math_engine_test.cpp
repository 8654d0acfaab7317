// The math engine's six operations against OpenSSL's BN functions.
#include "hx/engines/math_engine.hpp"

#include <gtest/gtest.h>
#include <openssl/err.h>

#include <optional>
#include <vector>

#include "openssl_test_support.hpp"

namespace hx::engines {
namespace {

using namespace hx::engines::testing;

struct BnCtxDeleter {
  void operator()(BN_CTX* c) const { BN_CTX_free(c); }
};

// The expected C, computed here with OpenSSL directly.
std::optional<Bytes> Expected(std::uint32_t operation, const BIGNUM* n, const BIGNUM* x, bool xPresent, const BIGNUM* a,
                              const BIGNUM* b) {
  std::unique_ptr<BN_CTX, BnCtxDeleter> ctx(BN_CTX_new());
  Bn c(BN_new());
  int ok = 0;
  switch (operation) {
    case HX_MATH_MOD_ADD: ok = BN_mod_add(c.get(), a, b, n, ctx.get()); break;
    case HX_MATH_MOD_SUB: ok = BN_mod_sub(c.get(), a, b, n, ctx.get()); break;
    case HX_MATH_MOD_MUL: ok = BN_mod_mul(c.get(), a, b, n, ctx.get()); break;
    case HX_MATH_MOD_EXP: ok = BN_mod_exp(c.get(), a, b, n, ctx.get()); break;
    case HX_MATH_MOD_REM: ok = BN_nnmod(c.get(), a, n, ctx.get()); break;
    case HX_MATH_MOD_INV:
      ok = BN_mod_inverse(c.get(), a, n, ctx.get()) != nullptr &&
           (!xPresent || BN_mod_mul(c.get(), c.get(), x, n, ctx.get()));
      ERR_clear_error();
      break;
  }
  if (!ok) {
    return std::nullopt;
  }
  return LeOf(c.get());
}

// Operand shapes, in bits; a modulus is odd unless evenModulus.
struct Shape {
  const char* name;
  int nBits, aBits, bBits, xBits;
  bool evenModulus;
};

const Shape kShapes[] = {
    {"typical", 512, 500, 480, 256, false},
    {"operands above modulus", 256, 700, 600, 300, false},
    {"even modulus", 512, 511, 300, 100, true},
    {"zero first operand", 256, 0, 200, 100, false},
    {"zero second operand", 256, 200, 0, 100, false},
    {"X present but zero", 256, 200, 100, 0, false},
    {"small modulus", 8, 30, 20, 10, false},
    {"1024-bit", 1024, 1024, 1024, 1024, false},
    // Exponents short enough to be public ones, on RSA moduli.
    {"2048-bit, 17-bit exponent", 2048, 2048, 17, 64, false},
    {"4096-bit, 64-bit exponent", 4096, 4100, 64, 64, false},
};

const std::uint32_t kOperations[] = {HX_MATH_MOD_ADD, HX_MATH_MOD_SUB, HX_MATH_MOD_MUL,
                                     HX_MATH_MOD_EXP, HX_MATH_MOD_REM, HX_MATH_MOD_INV};

Bn Modulus(int bits, bool even) {
  Bn n(BN_new());
  EXPECT_TRUE(BN_rand(n.get(), bits, BN_RAND_TOP_ONE, even ? BN_RAND_BOTTOM_ANY : BN_RAND_BOTTOM_ODD));
  if (even) {
    BN_clear_bit(n.get(), 0);
  }
  return n;
}

TEST(MathEngine, EveryOperationMatchesBnOnEveryShape) {
  for (const Shape& shape : kShapes) {
    for (int round = 0; round < 3; ++round) {
      const Bn n = Modulus(shape.nBits, shape.evenModulus);
      const Bn x = RandomBn(shape.xBits);
      const Bn a = RandomBn(shape.aBits);
      const Bn b = RandomBn(shape.bBits);
      // X given as bytes even when its value is zero: "present".
      const Bytes xBytes = shape.xBits == 0 ? Bytes{0} : LeOf(x.get());
      const Bytes nBytes = LeOf(n.get());
      const Bytes aBytes = LeOf(a.get());
      const Bytes bBytes = LeOf(b.get());
      const MathOperands operands{nBytes, xBytes, aBytes, bBytes};
      for (std::uint32_t op : kOperations) {
        SCOPED_TRACE(::testing::Message() << shape.name << ", operation " << op);
        EXPECT_EQ(RunMathOperation(op, operands), Expected(op, n.get(), x.get(), true, a.get(), b.get()));
      }
      // The inverse without X is the bare inverse.
      EXPECT_EQ(RunMathOperation(HX_MATH_MOD_INV, {operands.n, {}, operands.a, {}}),
                Expected(HX_MATH_MOD_INV, n.get(), nullptr, false, a.get(), nullptr));
    }
  }
}

TEST(MathEngine, SmallKnownAnswers) {
  struct Case {
    std::uint32_t operation;
    Bytes n, x, a, b;
    std::optional<Bytes> c;
  };
  const Case cases[] = {
      {HX_MATH_MOD_SUB, {7}, {}, {3}, {5}, Bytes{5}},                // never negative
      {HX_MATH_MOD_SUB, {7}, {}, {5}, {5}, Bytes{}},                 // zero is empty
      {HX_MATH_MOD_ADD, {0x00, 0x01}, {}, {0xFF}, {0x01}, Bytes{}},  // 256 mod 256
      {HX_MATH_MOD_EXP, {10}, {}, {0}, {0}, Bytes{1}},               // 0^0 = 1
      {HX_MATH_MOD_EXP, {1}, {}, {5}, {0}, Bytes{}},                 // anything mod 1 is 0
      {HX_MATH_MOD_REM, {1}, {}, {5}, {}, Bytes{}},
      {HX_MATH_MOD_INV, {11}, {}, {3}, {}, Bytes{4}},
      {HX_MATH_MOD_INV, {11}, {5}, {3}, {}, Bytes{9}},
      {HX_MATH_MOD_INV, {9}, {}, {6}, {}, std::nullopt},   // gcd 3: no inverse
      {HX_MATH_MOD_INV, {9}, {2}, {0}, {}, std::nullopt},  // zero has none
      {HX_MATH_MOD_INV, {8}, {}, {3}, {}, Bytes{3}},       // even modulus
      {HX_MATH_MOD_ADD, {}, {}, {1}, {1}, std::nullopt},   // zero modulus
      {HX_MATH_MOD_REM, {0, 0}, {}, {1}, {}, std::nullopt},
      {3, {7}, {}, {1}, {1}, std::nullopt},  // no such operation
      {64, {7}, {}, {1}, {1}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "operation " << c.operation);
    EXPECT_EQ(RunMathOperation(c.operation, {c.n, c.x, c.a, c.b}), c.c);
  }
}

// A thread keeps the moduli it used last, prepared for Montgomery's method: a modulus
// that comes back, kept or long dropped, must give what a fresh one gives.
TEST(MathEngine, ManyModuliInTurnBeyondWhatAThreadKeeps) {
  const int sizes[] = {64, 512, 1024, 2048, 4096};
  std::vector<Bn> moduli;
  for (int i = 0; i < 40; ++i) moduli.push_back(Modulus(sizes[i % 5], i % 7 == 0));
  for (int round = 0; round < 3; ++round) {
    for (std::size_t i = 0; i < moduli.size(); ++i) {
      const int bits = BN_num_bits(moduli[i].get());
      // Operands above the modulus in the middle round.
      const Bn a = RandomBn(round == 1 ? bits + 40 : bits - 1);
      const Bn b = RandomBn(round == 1 ? bits + 8 : bits - 2);
      const Bytes nBytes = LeOf(moduli[i].get());
      const Bytes aBytes = LeOf(a.get());
      const Bytes bBytes = LeOf(b.get());
      for (std::uint32_t op : {HX_MATH_MOD_MUL, HX_MATH_MOD_EXP}) {
        SCOPED_TRACE(::testing::Message()
                     << "modulus " << i << " (" << bits << " bits), round " << round << ", operation " << op);
        EXPECT_EQ(RunMathOperation(op, {nBytes, {}, aBytes, bBytes}),
                  Expected(op, moduli[i].get(), nullptr, false, a.get(), b.get()));
      }
      // A square, as the derivation's exponentiations send them.
      EXPECT_EQ(RunMathOperation(HX_MATH_MOD_MUL, {nBytes, {}, aBytes, aBytes}),
                Expected(HX_MATH_MOD_MUL, moduli[i].get(), nullptr, false, a.get(), a.get()));
    }
  }
}

}  // namespace
}  // namespace hx::engines
