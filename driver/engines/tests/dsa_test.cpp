// DSA through the key engine against OpenSSL's DSA signatures.
#include <gtest/gtest.h>
#include <openssl/core_names.h>

#include <algorithm>

#include "hx/engines/key_engine.hpp"
#include "openssl_test_support.hpp"

namespace hx::engines {
namespace {

using namespace hx::engines::testing;

struct DsaSizes {
  int pBits;
  int qBits;
};

void PrintTo(const DsaSizes& s, std::ostream* os) { *os << s.pBits << "/" << s.qBits; }

// H as the engine takes it: the digest read as a big-endian integer, written
// little-endian.
Bytes HashValue(const Bytes& digest) { return LeOf(BnFromBe(digest).get()); }

class DsaDomains : public ::testing::TestWithParam<DsaSizes> {
 protected:
  void SetUp() override {
    key_ = GenerateDsaKey(GetParam().pBits, GetParam().qBits);
    q_ = BnParam(key_.get(), OSSL_PKEY_PARAM_FFC_Q);
    p_ = LeOf(BnParam(key_.get(), OSSL_PKEY_PARAM_FFC_P).get());
    qLe_ = LeOf(q_.get());
    g_ = LeOf(BnParam(key_.get(), OSSL_PKEY_PARAM_FFC_G).get());
    x_ = LeOf(BnParam(key_.get(), OSSL_PKEY_PARAM_PRIV_KEY).get());
    y_ = LeOf(BnParam(key_.get(), OSSL_PKEY_PARAM_PUB_KEY).get());
  }

  // A digest as long as q, so that OpenSSL uses it whole.
  Bytes RandomDigest() const { return RandomBytes(static_cast<std::size_t>(GetParam().qBits / 8)); }

  // OpenSSL accepts (r, s) over the digest, and the engine's v equals r.
  void ExpectValid(const Bytes& digest, const DsaSignature& sig) {
    EXPECT_TRUE(DsaVerifyDigest(key_.get(), digest, BnFromLe(sig.r).get(), BnFromLe(sig.s).get()));
    EXPECT_EQ(DsaVerify(HashValue(digest), p_, qLe_, g_, y_, sig.r, sig.s), sig.r);
  }

  Pkey key_;
  Bn q_;
  Bytes p_, qLe_, g_, x_, y_;
};

TEST_P(DsaDomains, SignaturesWithCallersKAndDrawnKVerify) {
  const Bytes digest = RandomDigest();
  const Bytes k = LeOf(RandomBelow(q_.get()).get());
  const auto given = DsaSign(HashValue(digest), p_, qLe_, g_, x_, k);
  ASSERT_TRUE(given);
  ExpectValid(digest, *given);
  // The same k signs the same way.
  EXPECT_EQ(DsaSign(HashValue(digest), p_, qLe_, g_, x_, k)->s, given->s);

  const auto drawn1 = DsaSign(HashValue(digest), p_, qLe_, g_, x_, {});
  const auto drawn2 = DsaSign(HashValue(digest), p_, qLe_, g_, x_, {});
  ASSERT_TRUE(drawn1 && drawn2);
  ExpectValid(digest, *drawn1);
  ExpectValid(digest, *drawn2);
  EXPECT_NE(drawn1->r, drawn2->r);  // fresh k each time
}

TEST_P(DsaDomains, OpenSslSignatureGivesVEqualToR) {
  for (int i = 0; i < 4; ++i) {
    const Bytes digest = RandomDigest();
    Bn r, s;
    DsaSignatureValues(DsaSignDigest(key_.get(), digest), r, s);
    EXPECT_EQ(DsaVerify(HashValue(digest), p_, qLe_, g_, y_, LeOf(r.get()), LeOf(s.get())), LeOf(r.get()));
  }
}

TEST_P(DsaDomains, AlteredSignatureOrHashGivesVOtherThanR) {
  const Bytes digest = RandomDigest();
  const auto sig = DsaSign(HashValue(digest), p_, qLe_, g_, x_, {});
  ASSERT_TRUE(sig);
  Bytes otherDigest = digest;
  otherDigest.back() ^= 0x01;
  Bytes otherS = sig->s;
  otherS[0] ^= 0x01;
  if (LeOf(BnFromLe(otherS).get()).empty()) {
    otherS[0] ^= 0x03;
  }
  const auto badHash = DsaVerify(HashValue(otherDigest), p_, qLe_, g_, y_, sig->r, sig->s);
  const auto badS = DsaVerify(HashValue(digest), p_, qLe_, g_, y_, sig->r, otherS);
  ASSERT_TRUE(badHash && badS);
  EXPECT_NE(*badHash, sig->r);
  EXPECT_NE(*badS, sig->r);
  EXPECT_FALSE(DsaVerifyDigest(key_.get(), otherDigest, BnFromLe(sig->r).get(), BnFromLe(sig->s).get()));
}

TEST_P(DsaDomains, SignatureValuesOutsideOneToQMinusOneFailVerification) {
  const Bytes digest = RandomDigest();
  const auto sig = DsaSign(HashValue(digest), p_, qLe_, g_, x_, {});
  ASSERT_TRUE(sig);
  Bn qPlusOne = BnCopy(q_.get());
  BN_add_word(qPlusOne.get(), 1);
  const Bytes outOfRange[] = {Bytes{}, Bytes{0, 0}, qLe_, LeOf(qPlusOne.get())};
  for (const Bytes& bad : outOfRange) {
    EXPECT_FALSE(DsaVerify(HashValue(digest), p_, qLe_, g_, y_, bad, sig->s));
    EXPECT_FALSE(DsaVerify(HashValue(digest), p_, qLe_, g_, y_, sig->r, bad));
  }
}

TEST_P(DsaDomains, MessageHashedByTheEngineSignsLikeOpenSslOverSha1) {
  // A SHA-1 digest is no longer than q in either domain, so OpenSSL uses it whole.
  const Bytes messageLe = RandomBytes(128);  // a 1024-bit message, little-endian
  Bytes messageBe(messageLe.rbegin(), messageLe.rend());
  const Bytes digest = Sha1(messageBe);
  const auto h = DsaHashMessage(messageLe, 1024);
  ASSERT_TRUE(h);
  EXPECT_EQ(*h, HashValue(digest));
  const auto sig = DsaSign(*h, p_, qLe_, g_, x_, {});
  ASSERT_TRUE(sig);
  ExpectValid(digest, *sig);
}

INSTANTIATE_TEST_SUITE_P(Sizes, DsaDomains, ::testing::Values(DsaSizes{1024, 160}, DsaSizes{2048, 256}),
                         [](const ::testing::TestParamInfo<DsaSizes>& test) {
                           return "P" + std::to_string(test.param.pBits) + "Q" + std::to_string(test.param.qBits);
                         });

TEST(DsaHashMessage, HashesTheNumbersBytesMostSignificantFirst) {
  struct Case {
    const char* name;
    Bytes messageLe;
    std::uint32_t bits;
    Bytes hashedBigEndian;  // what SHA-1 must see
  };
  const Case cases[] = {
      {"whole bytes", {0x01, 0x02, 0x03}, 24, {0x03, 0x02, 0x01}},
      {"leading zero bytes count", {0x01, 0x02, 0x00}, 24, {0x00, 0x02, 0x01}},
      {"bits above the length dropped", {0x01, 0xFF}, 12, {0x0F, 0x01}},
      {"bytes beyond the length ignored", {0x01, 0x02, 0x03, 0x04}, 16, {0x02, 0x01}},
      {"empty message", {}, 0, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(DsaHashMessage(c.messageLe, c.bits), HashValue(Sha1(c.hashedBigEndian)));
  }
  EXPECT_FALSE(DsaHashMessage(Bytes{0x01, 0x02}, 17));  // shorter than its length
}

TEST(DsaSign, CallersKThatCannotSignFails) {
  // The self test's toy domain: p = 23, q = 11, g = 4, x = 3.
  EXPECT_TRUE(DsaSign(Bytes{7}, Bytes{23}, Bytes{11}, Bytes{4}, Bytes{3}, Bytes{5}));
  EXPECT_FALSE(DsaSign(Bytes{7}, Bytes{23}, Bytes{11}, Bytes{4}, Bytes{3}, Bytes{11}));  // k = q
  EXPECT_FALSE(DsaSign(Bytes{7}, Bytes{23}, Bytes{11}, Bytes{4}, Bytes{3}, Bytes{0}));   // k = 0
  EXPECT_FALSE(DsaSign(Bytes{7}, Bytes{23}, Bytes{1}, Bytes{4}, Bytes{3}, Bytes{5}));    // q = 1
  // H + x r = 0 mod q makes s = 0: with k = 5 (r = 1), H = 8 gives 8 + 3 = 11.
  EXPECT_FALSE(DsaSign(Bytes{8}, Bytes{23}, Bytes{11}, Bytes{4}, Bytes{3}, Bytes{5}));
  // Drawn k in the toy domain: every signature still verifies.
  for (int i = 0; i < 20; ++i) {
    const auto sig = DsaSign(Bytes{7}, Bytes{23}, Bytes{11}, Bytes{4}, Bytes{3}, {});
    ASSERT_TRUE(sig);
    EXPECT_EQ(DsaVerify(Bytes{7}, Bytes{23}, Bytes{11}, Bytes{4}, Bytes{18}, sig->r, sig->s), sig->r);
  }
}

}  // namespace
}  // namespace hx::engines
