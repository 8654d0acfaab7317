// The continuous test's known-answer vector against OpenSSL: base^exponent mod
// modulus = expected, with 2048-bit operands.
#include <gtest/gtest.h>
#include <openssl/bn.h>

#include <algorithm>
#include <memory>

#include "hx/diag/known_answer_vector.hpp"

namespace hx::diag {
namespace {

struct BnFree {
  void operator()(BIGNUM* bn) const { BN_free(bn); }
};
using Bn = std::unique_ptr<BIGNUM, BnFree>;

// With a null third argument OpenSSL allocates a new number, which the returned Bn owns and frees.
Bn FromLittleEndian(const KnownAnswerNumber& number) {
  return Bn(BN_lebin2bn(number.data(), static_cast<int>(number.size()), nullptr));
}

TEST(DiagKnownAnswer, ExpectedIsBaseToTheExponentModTheModulus) {
  const Bn base = FromLittleEndian(kKnownAnswerBase), modulus = FromLittleEndian(kKnownAnswerModulus);
  const Bn exponent = FromLittleEndian(kKnownAnswerExponent), expected = FromLittleEndian(kKnownAnswerExpected);
  Bn result(BN_new());
  std::unique_ptr<BN_CTX, decltype(&BN_CTX_free)> ctx(BN_CTX_new(), &BN_CTX_free);
  // BN_mod_exp returns 1 on success. The test stops on anything else, because the result would
  // then mean nothing in the comparison.
  ASSERT_EQ(BN_mod_exp(result.get(), base.get(), exponent.get(), modulus.get(), ctx.get()), 1);
  EXPECT_EQ(BN_cmp(result.get(), expected.get()), 0);
}

TEST(DiagKnownAnswer, OperandsAre2048Bits) {
  EXPECT_EQ(kKnownAnswerBytes, 256u);
  // Exactly 2048 bits means that the top bit of the last byte is set, as the bytes are
  // little-endian.
  EXPECT_EQ(BN_num_bits(FromLittleEndian(kKnownAnswerModulus).get()), 2048);
  // The base is below the modulus, and the exponent is a full-size one.
  EXPECT_LT(BN_cmp(FromLittleEndian(kKnownAnswerBase).get(), FromLittleEndian(kKnownAnswerModulus).get()), 0);
  // Exponent and base may begin with a few zero bits, so the limit is 2000 and not the full 2048.
  EXPECT_GT(BN_num_bits(FromLittleEndian(kKnownAnswerExponent).get()), 2000);
  EXPECT_GT(BN_num_bits(FromLittleEndian(kKnownAnswerBase).get()), 2000);
  const auto zero = [](const KnownAnswerNumber& n) {
    return std::all_of(n.begin(), n.end(), [](auto b) { return b == 0; });
  };
  // An expected value of all zeros would also match a zeroed buffer that no operation had written
  // to.
  EXPECT_FALSE(zero(kKnownAnswerExpected));
}

}  // namespace
}  // namespace hx::diag
