// Diffie-Hellman through the key engine against OpenSSL's EVP_PKEY_derive.
#include <gtest/gtest.h>
#include <openssl/core_names.h>

#include <functional>

#include "hx/engines/key_engine.hpp"
#include "openssl_test_support.hpp"

namespace hx::engines {
namespace {

using namespace hx::engines::testing;

// Runs DhGenerate and DhAgree on domains made by OpenSSL and compares public values and shared
// secrets with OpenSSL's own. The fixture creates two parties on one domain and keeps their
// numbers little-endian, the order the engine takes, while the original keys stay available for
// DhDerive. Tests then mix the sides: engine against OpenSSL with known private values, and an
// engine-drawn pair against an OpenSSL party. Separate tests cover the length of drawn private
// values and operands that must be refused.
struct DhDomain {
  const char* name;
  std::function<Pkey()> generate;
};

void PrintTo(const DhDomain& d, std::ostream* os) { *os << d.name; }

// One party's values as the engine sees them.
struct Party {
  Pkey key;
  Bytes x, y;
};

// The numbers are read out before the key is moved into the party, because the moved-from handle
// no longer holds it.
Party MakeParty(Pkey key) {
  Party party;
  party.x = LeOf(BnParam(key.get(), OSSL_PKEY_PARAM_PRIV_KEY).get());
  party.y = LeOf(BnParam(key.get(), OSSL_PKEY_PARAM_PUB_KEY).get());
  party.key = std::move(key);
  return party;
}

// Reverses a derived secret by way of a number, so it can be compared with the little-endian value
// from DhAgree.
Bytes AsLe(const Bytes& bigEndian) { return LeOf(BnFromBe(bigEndian).get()); }

class DhDomains : public ::testing::TestWithParam<DhDomain> {
 protected:
  void SetUp() override {
    a_ = MakeParty(GetParam().generate());
    // The second party must reuse the first one's parameters; secrets from different domains would
    // not match.
    b_ = MakeParty(KeyWithSameParameters(a_.key.get()));
    p_ = BnParam(a_.key.get(), OSSL_PKEY_PARAM_FFC_P);
    pLe_ = LeOf(p_.get());
    gLe_ = LeOf(BnParam(a_.key.get(), OSSL_PKEY_PARAM_FFC_G).get());
    qBits_ = BN_num_bits(BnParam(a_.key.get(), OSSL_PKEY_PARAM_FFC_Q).get());
  }

  Party a_, b_;
  Bn p_;
  Bytes pLe_, gLe_;
  int qBits_ = 0;
};

TEST_P(DhDomains, GenerateWithCallersPrivateValueGivesOpenSslsPublicValue) {
  for (const Party* party : {&a_, &b_}) {
    // A length of 0 is fine here because the caller supplies x; with an empty x the same 0 makes
    // the call fail.
    const auto pair = DhGenerate(gLe_, pLe_, party->x, 0);
    ASSERT_TRUE(pair);
    EXPECT_EQ(pair->publicValue, party->y);
    EXPECT_EQ(pair->privateValue, party->x);
  }
}

TEST_P(DhDomains, AgreeMatchesOpenSslDeriveOnBothSides) {
  const Bytes expected = AsLe(DhDerive(a_.key.get(), b_.key.get()));
  // OpenSSL's two sides must agree first, so that the engine is measured against a settled value.
  ASSERT_EQ(expected, AsLe(DhDerive(b_.key.get(), a_.key.get())));
  EXPECT_EQ(DhAgree(b_.y, a_.x, pLe_), expected);
  EXPECT_EQ(DhAgree(a_.y, b_.x, pLe_), expected);
}

TEST_P(DhDomains, EngineDrawnKeyPairAgreesWithOpenSslParty) {
  // The engine draws x with the subgroup's size, so that OpenSSL's public-key
  // check of the engine's value passes.
  const auto mine = DhGenerate(gLe_, pLe_, {}, static_cast<std::uint32_t>(qBits_ - 1));
  ASSERT_TRUE(mine);
  // The top bit must be set, giving exactly this many bits. For a 160-bit q, x has 159 bits and is
  // therefore below q.
  EXPECT_EQ(BN_num_bits(BnFromLe(mine->privateValue).get()), qBits_ - 1);
  // Wraps the engine's public value as an OpenSSL key on the same domain, so that OpenSSL can
  // derive from its side without seeing the engine's x.
  Pkey minePublic = PublicKeyOnDomain(a_.key.get(), BnFromLe(mine->publicValue).get());
  const Bytes openSslSide = AsLe(DhDerive(a_.key.get(), minePublic.get()));
  EXPECT_EQ(DhAgree(a_.y, mine->privateValue, pLe_), openSslSide);
}

INSTANTIATE_TEST_SUITE_P(Groups, DhDomains,
                         ::testing::Values(DhDomain{"Dhx1024q160", [] { return GenerateDhxKey(1024, 160); }},
                                           DhDomain{"Ffdhe2048", [] { return GenerateNamedDhKey("ffdhe2048"); }}),
                         [](const ::testing::TestParamInfo<DhDomain>& test) { return std::string(test.param.name); });

// How the engine chooses x when the caller gives none: exactly randomBits bits
// while the modulus leaves room, uniformly in [1, n - 1] beyond that, and no
// key at all for randomBits 0.
TEST(DhGenerate, RandomLengthIsHonouredOrClampedToTheModulus) {
  Pkey key = GenerateDhxKey(1024, 160);
  const Bn p = BnParam(key.get(), OSSL_PKEY_PARAM_FFC_P);
  const Bytes pLe = LeOf(p.get());
  const Bytes gLe = LeOf(BnParam(key.get(), OSSL_PKEY_PARAM_FFC_G).get());
  const int pBits = BN_num_bits(p.get());
  struct Case {
    std::uint32_t randomBits;
    int expectedBits;  // 0: anything in [1, n - 1]
  };
  // The cases straddle the modulus size. Any number of pBits - 1 bits is below p, so that length
  // can be kept exactly; one of pBits bits could exceed p, so from there only the range is
  // checked. One bit leaves x = 1 as the sole choice.
  const Case cases[] = {{1, 1},
                        {32, 32},
                        {160, 160},
                        {static_cast<std::uint32_t>(pBits - 1), pBits - 1},
                        {static_cast<std::uint32_t>(pBits), 0},
                        {65535, 0}};
  BN_CTX* ctx = BN_CTX_new();
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "randomBits " << c.randomBits);
    const auto pair = DhGenerate(gLe, pLe, {}, c.randomBits);
    ASSERT_TRUE(pair);
    const Bn x = BnFromLe(pair->privateValue);
    EXPECT_FALSE(BN_is_zero(x.get()));
    EXPECT_LT(BN_cmp(x.get(), p.get()), 0);
    if (c.expectedBits != 0) {
      EXPECT_EQ(BN_num_bits(x.get()), c.expectedBits);
    }
    // The drawn x can't be predicted, so the public value is checked by recomputing g^x mod p from
    // the x returned.
    Bn y(BN_new());
    ASSERT_TRUE(BN_mod_exp(y.get(), BnFromLe(gLe).get(), x.get(), p.get(), ctx));
    EXPECT_EQ(pair->publicValue, LeOf(y.get()));
  }
  BN_CTX_free(ctx);
  EXPECT_FALSE(DhGenerate(gLe, pLe, {}, 0));
}

TEST(DhGenerate, RejectsUnusableOperands) {
  EXPECT_FALSE(DhGenerate(Bytes{5}, Bytes{23}, Bytes{0}, 0));  // zero private value
  EXPECT_FALSE(DhGenerate(Bytes{5}, Bytes{1}, Bytes{6}, 0));   // modulus 1
  EXPECT_FALSE(DhGenerate(Bytes{5}, Bytes{}, {}, 32));         // modulus 0
  // Agreement refuses modulus 1 as well, where every result would be 0.
  EXPECT_FALSE(DhAgree(Bytes{19}, Bytes{6}, Bytes{1}));
  // A tiny modulus clamps any length to [1, n - 1].
  for (int i = 0; i < 20; ++i) {
    // Asking for 32 bits against the 5-bit modulus 23 must give x from 1 to 22, in a single byte.
    // The draw is repeated because one result could fall in range by luck.
    const auto pair = DhGenerate(Bytes{5}, Bytes{23}, {}, 32);
    ASSERT_TRUE(pair);
    ASSERT_EQ(pair->privateValue.size(), 1u);
    EXPECT_GE(pair->privateValue[0], 1);
    EXPECT_LE(pair->privateValue[0], 22);
  }
}

}  // namespace
}  // namespace hx::engines
