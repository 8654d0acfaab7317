// RSA through the key engine against OpenSSL's raw (no padding) RSA.
#include <gtest/gtest.h>
#include <openssl/core_names.h>

#include "hx/engines/key_engine.hpp"
#include "openssl_test_support.hpp"

namespace hx::engines {
namespace {

using namespace hx::engines::testing;

// The key and the values a caller would hand the engine, little-endian.
struct RsaCase {
  Pkey key;
  Bn n;
  Bytes nLe, eLe, dLe, pLe, qLe, dpLe, dqLe, qinvLe;
};

RsaCase MakeRsaCase(int bits) {
  RsaCase c;
  c.key = GenerateRsa(bits);
  c.n = BnParam(c.key.get(), OSSL_PKEY_PARAM_RSA_N);
  c.nLe = LeOf(c.n.get());
  c.eLe = LeOf(BnParam(c.key.get(), OSSL_PKEY_PARAM_RSA_E).get());
  c.dLe = LeOf(BnParam(c.key.get(), OSSL_PKEY_PARAM_RSA_D).get());
  c.pLe = LeOf(BnParam(c.key.get(), OSSL_PKEY_PARAM_RSA_FACTOR1).get());
  c.qLe = LeOf(BnParam(c.key.get(), OSSL_PKEY_PARAM_RSA_FACTOR2).get());
  c.dpLe = LeOf(BnParam(c.key.get(), OSSL_PKEY_PARAM_RSA_EXPONENT1).get());
  c.dqLe = LeOf(BnParam(c.key.get(), OSSL_PKEY_PARAM_RSA_EXPONENT2).get());
  c.qinvLe = LeOf(BnParam(c.key.get(), OSSL_PKEY_PARAM_RSA_COEFFICIENT1).get());
  return c;
}

// OpenSSL's big-endian output as the engine's minimal little-endian form.
Bytes AsLe(const Bytes& bigEndian) { return LeOf(BnFromBe(bigEndian).get()); }

// Messages: edge values and random ones below n.
std::vector<Bn> Messages(const BIGNUM* n) {
  std::vector<Bn> out;
  out.push_back(BnWord(0));
  out.push_back(BnWord(1));
  out.push_back(BnWord(2));
  Bn nMinusOne = BnCopy(n);
  BN_sub_word(nMinusOne.get(), 1);
  out.push_back(std::move(nMinusOne));
  for (int i = 0; i < 4; ++i) {
    out.push_back(RandomBelow(n));
  }
  return out;
}

class RsaKeySizes : public ::testing::TestWithParam<int> {};

TEST_P(RsaKeySizes, PublicAndPrivateExponentMatchOpenSslRawRsa) {
  const RsaCase c = MakeRsaCase(GetParam());
  for (const auto& m : Messages(c.n.get())) {
    SCOPED_TRACE(::testing::Message() << "m bits " << BN_num_bits(m.get()));
    const Bytes mLe = LeOf(m.get());
    const Bytes expectedCipher = AsLe(RsaRawPublic(c.key.get(), m.get()));
    EXPECT_EQ(ModExp(mLe, c.eLe, c.nLe), expectedCipher);

    // m taken as a ciphertext: the private operation.
    const Bytes expectedPlain = AsLe(RsaRawPrivate(c.key.get(), m.get()));
    EXPECT_EQ(ModExp(mLe, c.dLe, c.nLe), expectedPlain);
  }
}

TEST_P(RsaKeySizes, CrtMatchesOpenSslRawRsaWithEitherPrimeFirst) {
  const RsaCase c = MakeRsaCase(GetParam());
  // OpenSSL keeps qinv = q^-1 mod p; the engine wants p^-1 mod q. Once with the
  // primes swapped (q first, so qinv is the right coefficient) and once in
  // OpenSSL's order with p^-1 mod q computed here.
  Bn p = BnFromLe(c.pLe);
  Bn q = BnFromLe(c.qLe);
  BN_CTX* ctx = BN_CTX_new();
  Bn pinv(BN_mod_inverse(nullptr, p.get(), q.get(), ctx));
  BN_CTX_free(ctx);
  ASSERT_TRUE(pinv);
  const Bytes pinvLe = LeOf(pinv.get());
  for (const auto& cipher : Messages(c.n.get())) {
    SCOPED_TRACE(::testing::Message() << "c bits " << BN_num_bits(cipher.get()));
    const Bytes cLe = LeOf(cipher.get());
    const Bytes expected = AsLe(RsaRawPrivate(c.key.get(), cipher.get()));
    EXPECT_EQ(ModExpCrt(cLe, c.qLe, c.pLe, c.dqLe, c.dpLe, c.qinvLe), expected);
    EXPECT_EQ(ModExpCrt(cLe, c.pLe, c.qLe, c.dpLe, c.dqLe, pinvLe), expected);
  }
}

INSTANTIATE_TEST_SUITE_P(Bits, RsaKeySizes, ::testing::Values(512, 1024, 2048));

TEST(ModExp, EdgeOperandsAgainstBnModExp) {
  struct Case {
    const char* name;
    int baseBits, exponentBits, modulusBits;
    bool evenModulus;
  };
  const Case cases[] = {
      {"base above modulus", 700, 64, 512, false},
      {"even modulus", 500, 100, 512, true},
      {"zero base", 0, 64, 256, false},
      {"zero exponent", 200, 0, 256, false},
      {"tiny modulus", 64, 64, 2, false},
      {"even tiny modulus", 64, 64, 3, true},
  };
  BN_CTX* ctx = BN_CTX_new();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Bn base = RandomBn(c.baseBits);
    Bn exponent = RandomBn(c.exponentBits);
    Bn modulus(BN_new());
    ASSERT_TRUE(BN_rand(modulus.get(), c.modulusBits, BN_RAND_TOP_ONE,
                        c.evenModulus ? BN_RAND_BOTTOM_ANY : BN_RAND_BOTTOM_ODD));
    if (c.evenModulus) {
      BN_clear_bit(modulus.get(), 0);
    }
    Bn expected(BN_new());
    ASSERT_TRUE(BN_mod_exp(expected.get(), base.get(), exponent.get(), modulus.get(), ctx));
    EXPECT_EQ(ModExp(LeOf(base.get()), LeOf(exponent.get()), LeOf(modulus.get())),
              LeOf(expected.get()));
  }
  BN_CTX_free(ctx);
}

TEST(ModExp, RejectsModulusOfZeroOrOne) {
  EXPECT_FALSE(ModExp(Bytes{3}, Bytes{5}, Bytes{}));
  EXPECT_FALSE(ModExp(Bytes{3}, Bytes{5}, Bytes{0, 0}));
  EXPECT_FALSE(ModExp(Bytes{3}, Bytes{5}, Bytes{1}));
  EXPECT_EQ(ModExp(Bytes{3}, Bytes{5}, Bytes{2}), Bytes{1});
}

TEST(ModExpCrt, RejectsPrimesOfZeroOrOne) {
  // 11 * 13 as in the self test; valid call first, then each prime spoiled.
  EXPECT_EQ(ModExpCrt(Bytes{81}, Bytes{11}, Bytes{13}, Bytes{3}, Bytes{7}, Bytes{6}), Bytes{42});
  for (const Bytes& bad : {Bytes{}, Bytes{1}, Bytes{0, 0}}) {
    EXPECT_FALSE(ModExpCrt(Bytes{81}, bad, Bytes{13}, Bytes{3}, Bytes{7}, Bytes{6}));
    EXPECT_FALSE(ModExpCrt(Bytes{81}, Bytes{11}, bad, Bytes{3}, Bytes{7}, Bytes{6}));
  }
}

}  // namespace
}  // namespace hx::engines
