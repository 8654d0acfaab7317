// RSA through the key engine against OpenSSL's raw (no padding) RSA.
#include <gtest/gtest.h>
#include <openssl/core_names.h>

#include <algorithm>
#include <functional>
#include <thread>
#include <vector>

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

// The board's other unit as a test holds it: it refuses, runs the half on a thread of
// its own, runs it at once on the caller's thread, or keeps it until after the call
// (which must then have computed the half itself, the late run doing nothing).
class TestHalfUnit final : public HalfUnit {
 public:
  enum class Mode { kRefuses, kOwnThread, kAtOnce, kAfterTheCall };
  explicit TestHalfUnit(Mode mode) : mode_(mode) {}
  ~TestHalfUnit() override { Finish(); }

  bool TryStart(std::function<void()> half) override {
    ++asked_;
    switch (mode_) {
      case Mode::kRefuses: return false;
      case Mode::kOwnThread: threads_.emplace_back(std::move(half)); return true;
      case Mode::kAtOnce: half(); return true;
      case Mode::kAfterTheCall: kept_.push_back(std::move(half)); return true;
    }
    return false;
  }
  void Finish() {
    for (std::thread& thread : threads_) thread.join();
    threads_.clear();
    for (auto& half : kept_) half();
    kept_.clear();
  }
  int asked() const { return asked_; }

 private:
  Mode mode_;
  int asked_ = 0;
  std::vector<std::thread> threads_;
  std::vector<std::function<void()>> kept_;
};

// A CRT request's second half computed on another unit, or not, gives OpenSSL's
// result for every key length a request takes, odd ones too. Two 1024-bit halves,
// which OpenSSL pairs in one pass on some processors, may stay together; every other
// length is offered to the unit.
TEST(ModExpCrt, HalvesOnAnotherUnitMatchOpenSslRawRsa) {
  using Mode = TestHalfUnit::Mode;
  for (const int bits : {1000, 1032, 2048, 3000, 3072, 4096}) {
    SCOPED_TRACE(::testing::Message() << bits << " bits");
    const RsaCase c = MakeRsaCase(bits);
    std::vector<Bn> ciphers;
    ciphers.push_back(BnWord(0));
    ciphers.push_back(BnWord(1));
    ciphers.push_back(RandomBelow(c.n.get()));
    ciphers.push_back(RandomBelow(c.n.get()));
    for (const Mode mode : {Mode::kRefuses, Mode::kOwnThread, Mode::kAtOnce, Mode::kAfterTheCall}) {
      SCOPED_TRACE(::testing::Message() << "unit mode " << static_cast<int>(mode));
      TestHalfUnit unit(mode);
      for (const Bn& cipher : ciphers) {
        const Bytes expected = AsLe(RsaRawPrivate(c.key.get(), cipher.get()));
        // The engine's p is OpenSSL's q, so that OpenSSL's coefficient is its pinv.
        EXPECT_EQ(ModExpCrt(LeOf(cipher.get()), c.qLe, c.pLe, c.dqLe, c.dpLe, c.qinvLe, &unit), expected);
        if (mode == Mode::kAfterTheCall) unit.Finish();  // each late half does nothing
      }
      if (bits != 2048) {
        EXPECT_EQ(unit.asked(), static_cast<int>(ciphers.size())) << "each request offered its half";
      }
    }
  }
}

// A number of exactly `bits` bits (top bit set).
Bn ExactBits(int bits) {
  Bn n(BN_new());
  EXPECT_TRUE(BN_rand(n.get(), bits, BN_RAND_TOP_ONE, BN_RAND_BOTTOM_ANY));
  return n;
}

// Exponents either side of the longest taken as a public one (64 bits), and the edges
// of base and modulus, for every modulus length a key request takes and tiny ones.
TEST(ModExp, EdgeOperandsAgainstBnModExp) {
  Bn allOnes64(BN_new()), twoTo64(BN_new());
  ASSERT_TRUE(BN_set_bit(twoTo64.get(), 64) && BN_sub(allOnes64.get(), twoTo64.get(), BN_value_one()));
  struct ExponentCase {
    const char* name;
    Bn value;
  };
  ExponentCase exponents[] = {
      {"0", BnWord(0)},           {"1", BnWord(1)},
      {"3", BnWord(3)},           {"17", BnWord(17)},
      {"65537", BnWord(65537)},   {"2^64 - 1", std::move(allOnes64)},
      {"64 bits", ExactBits(64)}, {"2^64 (65 bits)", std::move(twoTo64)},
      {"65 bits", ExactBits(65)}, {"160 bits", ExactBits(160)},
  };
  struct Modulus {
    int bits;
    bool even;
  };
  const Modulus moduli[] = {{2, false},    {3, true},    {512, false},  {512, true},   {1024, false},
                            {2048, false}, {2048, true}, {3072, false}, {4096, false}, {4096, true}};
  BN_CTX* ctx = BN_CTX_new();
  for (const Modulus& m : moduli) {
    Bn modulus = ExactBits(m.bits);
    BN_set_bit(modulus.get(), 0);
    if (m.even) BN_clear_bit(modulus.get(), 0);
    Bn nMinusOne = BnCopy(modulus.get());
    BN_sub_word(nMinusOne.get(), 1);
    Bn aboveModulus(BN_new());
    BN_add(aboveModulus.get(), modulus.get(), RandomBn(m.bits + 100).get());
    struct Base {
      const char* name;
      Bn value;
    };
    Base bases[] = {{"random below n", RandomBelow(modulus.get())},
                    {"0", BnWord(0)},
                    {"n - 1", std::move(nMinusOne)},
                    {"n", BnCopy(modulus.get())},
                    {"above n", std::move(aboveModulus)}};
    const Bytes modulusLe = LeOf(modulus.get());
    for (const ExponentCase& e : exponents) {
      // The exponent as the shortest bytes, and zero-padded to the modulus's length
      // as a caller may hand it over: the value decides, not the bytes.
      Bytes padded = LeOf(e.value.get());
      padded.resize(std::max(padded.size(), modulusLe.size()), 0);
      for (const Base& b : bases) {
        SCOPED_TRACE(::testing::Message() << (m.even ? "even " : "odd ") << m.bits << "-bit modulus, exponent "
                                          << e.name << ", base " << b.name);
        Bn expected(BN_new());
        ASSERT_TRUE(BN_mod_exp(expected.get(), b.value.get(), e.value.get(), modulus.get(), ctx));
        EXPECT_EQ(ModExp(LeOf(b.value.get()), LeOf(e.value.get()), modulusLe), LeOf(expected.get()));
        EXPECT_EQ(ModExp(LeOf(b.value.get()), padded, modulusLe), LeOf(expected.get())) << "padded exponent";
      }
    }
  }
  BN_CTX_free(ctx);
}

TEST(ModExp, RejectsModulusOfZeroOrOne) {
  EXPECT_FALSE(ModExp(Bytes{3}, Bytes{5}, Bytes{}));
  EXPECT_FALSE(ModExp(Bytes{3}, Bytes{5}, Bytes{0, 0}));
  EXPECT_FALSE(ModExp(Bytes{3}, Bytes{5}, Bytes{1}));
  EXPECT_EQ(ModExp(Bytes{3}, Bytes{5}, Bytes{2}), Bytes{1});
}

// The documented CRT formula, computed here: m1 = c^dp mod p, m2 = c^dq mod q,
// h = (m2 - m1) pinv mod q, m = m1 + p h.
Bytes CrtFormula(const Bytes& c, const Bytes& p, const Bytes& q, const Bytes& dp, const Bytes& dq, const Bytes& pinv) {
  BN_CTX* ctx = BN_CTX_new();
  Bn bc = BnFromLe(c), bp = BnFromLe(p), bq = BnFromLe(q), bdp = BnFromLe(dp), bdq = BnFromLe(dq),
     bpinv = BnFromLe(pinv);
  Bn m1(BN_new()), m2(BN_new()), h(BN_new()), m(BN_new());
  EXPECT_TRUE(BN_mod_exp(m1.get(), bc.get(), bdp.get(), bp.get(), ctx) &&
              BN_mod_exp(m2.get(), bc.get(), bdq.get(), bq.get(), ctx) &&
              BN_mod_sub(h.get(), m2.get(), m1.get(), bq.get(), ctx) &&
              BN_mod_mul(h.get(), h.get(), bpinv.get(), bq.get(), ctx) && BN_mul(m.get(), h.get(), bp.get(), ctx) &&
              BN_add(m.get(), m.get(), m1.get()));
  BN_CTX_free(ctx);
  return LeOf(m.get());
}

Bn OddRandom(int bits) {
  Bn n(BN_new());
  EXPECT_TRUE(BN_rand(n.get(), bits, BN_RAND_TOP_ONE, BN_RAND_BOTTOM_ODD));
  return n;
}

// A thread keeps the CRT keys it used last under a digest of their operands. Whatever
// the operands (a real key or not), the result is the formula's, for a key prepared
// now, one kept, and one dropped and prepared again; a key differing in one operand
// only is another key.
TEST(ModExpCrt, AnyOperandsFollowTheFormulaFreshKeptOrDroppedAndBack) {
  const RsaCase key = MakeRsaCase(1024);
  Bn p = BnFromLe(key.pLe), q = BnFromLe(key.qLe);
  BN_CTX* ctx = BN_CTX_new();
  Bn pinv(BN_mod_inverse(nullptr, p.get(), q.get(), ctx));
  Bn pinvAboveQ(BN_new());
  BN_add(pinvAboveQ.get(), pinv.get(), q.get());
  Bn evenP = OddRandom(512);
  BN_clear_bit(evenP.get(), 0);
  BN_CTX_free(ctx);
  struct Case {
    const char* name;
    Bytes p, q, dp, dq, pinv;
    int baseBits;
  };
  const Case cases[] = {
      {"a real key", key.pLe, key.qLe, key.dpLe, key.dqLe, LeOf(pinv.get()), 1000},
      {"composite primes", LeOf(OddRandom(512).get()), LeOf(OddRandom(512).get()), LeOf(RandomBn(500).get()),
       LeOf(RandomBn(500).get()), LeOf(RandomBn(500).get()), 1000},
      {"exponents of no one key", key.pLe, key.qLe, LeOf(RandomBn(511).get()), LeOf(RandomBn(511).get()),
       LeOf(pinv.get()), 1000},
      {"pinv above q", key.pLe, key.qLe, key.dpLe, key.dqLe, LeOf(pinvAboveQ.get()), 1000},
      {"an even p", LeOf(evenP.get()), key.qLe, key.dpLe, key.dqLe, LeOf(pinv.get()), 1000},
      {"primes of different lengths", LeOf(OddRandom(256).get()), LeOf(OddRandom(768).get()), LeOf(RandomBn(300).get()),
       LeOf(RandomBn(700).get()), LeOf(RandomBn(700).get()), 1000},
      {"exponents longer than their primes", key.pLe, key.qLe, LeOf(RandomBn(700).get()), LeOf(RandomBn(600).get()),
       LeOf(pinv.get()), 1000},
      {"base above p q", key.pLe, key.qLe, key.dpLe, key.dqLe, LeOf(pinv.get()), 1100},
  };
  // Other keys in between push a key out of what a thread keeps, or leave it there.
  auto others = [&](int count) {
    for (int i = 0; i < count; ++i) {
      const Bytes op = LeOf(OddRandom(128).get());
      ModExpCrt(Bytes{5}, op, key.qLe, Bytes{3}, Bytes{7}, Bytes{1});
    }
  };
  for (int round = 0; round < 3; ++round) {
    for (const Case& c : cases) {
      SCOPED_TRACE(::testing::Message() << c.name << ", round " << round);
      const Bytes base = LeOf(RandomBn(c.baseBits).get());
      EXPECT_EQ(ModExpCrt(base, c.p, c.q, c.dp, c.dq, c.pinv), CrtFormula(base, c.p, c.q, c.dp, c.dq, c.pinv));
      // The same key but for pinv: a key of its own.
      Bytes otherPinv = c.pinv;
      otherPinv[0] ^= 0x02;
      EXPECT_EQ(ModExpCrt(base, c.p, c.q, c.dp, c.dq, otherPinv), CrtFormula(base, c.p, c.q, c.dp, c.dq, otherPinv));
    }
    others(round == 0 ? 40 : 2);
  }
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
