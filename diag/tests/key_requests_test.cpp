// The key request wrappers and submit_key_request against a private hxboardd
//: capacity checks before any device access, the log lines, and output
// lengths written back only on success. OpenSSL is the reference for the values.
#include <openssl/bn.h>

#include "diag_test_support.hpp"
#include "hx/devaccess/control_codes.hpp"
#include "ossl_reference.hpp"
#include "test_daemon.hpp"

namespace hx::diag::testing {
namespace {

using hx::testing::TestDaemon;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using namespace hx::testref;

// MatchesRegex has to match the whole line, so text before or after it fails the test. The two
// spaces after the full stop and after "Time:" count, and the time needs exactly three decimals,
// as in "12.345 usecs".
constexpr const char* kSuccessLine = R"(Key test successful\.  Time:  [0-9]+\.[0-9][0-9][0-9] usecs)";

// The NumberIn points into le and copies nothing, so the bytes must outlive the call that uses it.
// The length is given in bits because it can be less than the vector holds: the value 2 sits in
// one byte but is passed as 2 bits.
NumberIn Number(const Bytes& le, int bits) { return NumberIn{le.data(), bits}; }

// value mod 2^bits as little-endian bytes
Bytes Le(const Bn& bn, int bits) { return LeFromBn(bn.get(), static_cast<std::size_t>((bits + 7) / 8)); }

// Computes the reference value in software. OpenSSL needs the BN_CTX as scratch space for the
// exponentiation, so it is freed here while the result goes to the caller.
Bn ModExp(const Bn& base, const Bn& exponent, const Bn& modulus) {
  Bn result = NewBn();
  BN_CTX* ctx = BN_CTX_new();
  BN_mod_exp(result.get(), base.get(), exponent.get(), modulus.get(), ctx);
  BN_CTX_free(ctx);
  return result;
}

// Bits of the value rounded up to whole 32-bit words: what the driver writes back.
int WordBits(const Bn& value) { return (BN_num_bits(value.get()) + 31) / 32 * 32; }

// Every test gets a fresh daemon with two boards and a fresh page. Expected lengths follow one
// rule: a capacity goes in as bits, and after a success the same variable holds the length of the
// result.
class DiagKeyRequests : public ::testing::Test {
 protected:
  void SetUp() override {
    // Setting up the page may log lines of its own. Taking start_ afterwards means LogFrom(start_)
    // returns just the lines of the test's own requests.
    h_.page.OnInitDialog();
    start_ = h_.log().size();
  }
  // keyOps + keyErrs over all boards: every key request that reached a board.
  unsigned long KeyRequestsSeen() const {
    // Stats() without a name adds up the boards, while Stats("2") reads one of them. Errors are
    // counted too, so a request that a board refused still shows up here.
    const auto stats = daemon_.Stats();
    return stats[4] + stats[6];
  }
  // Declared before h_, so the daemon is running before the page is built and is still there when
  // the page is destroyed.
  TestDaemon daemon_{kTwoMainBoards};
  PageHarness h_;
  std::size_t start_ = 0;
};

// Each refusal must leave the capacity variable as it was passed. The checks at the end cover all
// the calls together, so a single call that reached a device would fail them.
TEST_F(DiagKeyRequests, CapacityChecksComeBeforeAnyDeviceAccess) {
  const Bn n = RandomBn(1024), g = NewBn();
  BN_set_word(g.get(), 2);
  const Bytes nb = Le(n, 1024), gb = Le(g, 8);
  // 512 bytes are 4096 bits, so even the largest capacity claimed below is backed by real memory.
  std::vector<std::uint8_t> out1(512), out2(512);

  // DH generate: public capacity n - 1 fails even with a large private capacity.
  std::int32_t privateBits = 4096, publicBits = 1023;
  // The modulus has 1024 bits, so 1023 is one bit short. The private capacity of 4096 is ample,
  // which leaves the public one as the cause of the refusal.
  EXPECT_EQ(h_.page.diffie_hellman_generate(out1.data(), privateBits, out2.data(), publicBits, Number(gb, 2),
                                            Number(nb, 1024), {}, 160),
            kStatusCapacity);
  EXPECT_EQ(privateBits, 4096);
  EXPECT_EQ(publicBits, 1023);
  // Private capacity checked second.
  privateBits = 1023;
  // The public capacity is now exactly enough, so the private one must cause the refusal. It is
  // measured against the modulus and not against the 160 bits asked for: 1023 would hold 160 bits
  // easily and is still refused.
  publicBits = 1024;
  EXPECT_EQ(h_.page.diffie_hellman_generate(out1.data(), privateBits, out2.data(), publicBits, Number(gb, 2),
                                            Number(nb, 1024), {}, 160),
            kStatusCapacity);
  // DH agree: key capacity against n.
  std::int32_t keyBits = 1000;
  // 1000 bits are less than the 1024 of the modulus, although both other operands have just 2
  // bits.
  EXPECT_EQ(h_.page.diffie_hellman_agree(Number(gb, 2), Number(gb, 2), out1.data(), keyBits, Number(nb, 1024)),
            kStatusCapacity);
  EXPECT_EQ(keyBits, 1000);
  // RSA: a 2048-bit modulus and a 1024-bit result capacity.
  const Bytes n2048 = Le(RandomBn(2048), 2048);
  // The modulus sets the size needed. Base and exponent have 2 bits each and would never fill
  // 1024.
  std::int32_t resultBits = 1024;
  EXPECT_EQ(h_.page.rsa_mod_exp(Number(gb, 2), Number(n2048, 2048), Number(gb, 2), out1.data(), resultBits),
            kStatusCapacity);
  EXPECT_EQ(resultBits, 1024);
  // CRT: against q, 511 bits for a 512-bit q.
  const Bytes p512 = Le(RandomBn(512), 512);
  resultBits = 511;
  // One 512-bit number serves as both primes. That is enough here because the call is refused
  // before any arithmetic takes place.
  EXPECT_EQ(h_.page.rsa_mod_exp_crt(Number(gb, 2), Number(p512, 512), Number(p512, 512), Number(gb, 2), Number(gb, 2),
                                    Number(gb, 2), out1.data(), resultBits),
            kStatusCapacity);
  // A negative capacity is smaller (signed comparison).
  resultBits = -1;
  // Read as unsigned, -1 would be 4294967295 and pass as a huge capacity. Compared as signed, it
  // is below 1024 and refused.
  EXPECT_EQ(h_.page.rsa_mod_exp(Number(gb, 2), Number(nb, 1024), Number(gb, 2), out1.data(), resultBits),
            kStatusCapacity);

  EXPECT_THAT(h_.LogFrom(start_), IsEmpty()) << "nothing logged";
  // The sum includes failed requests, so zero means that no board saw a request at all, not just
  // that none succeeded.
  EXPECT_EQ(KeyRequestsSeen(), 0u) << "nothing sent";
  EXPECT_FALSE(h_.page.deviceTable().currentHandle.valid()) << "nothing opened";
}

TEST_F(DiagKeyRequests, RsaModExpMatchesOpenSslAndWritesTheLengthBack) {
  // These are plain random numbers and not an RSA key, since the test compares one exponentiation
  // with OpenSSL's and never inverts it. m is kept to 2000 bits so that it is shorter than the
  // modulus.
  const Bn n = RandomBn(2048), e = RandomBn(2048), m = RandomBn(2000);
  const Bytes nb = Le(n, 2048), eb = Le(e, 2048), mb = Le(m, 2000);
  std::vector<std::uint8_t> result(256);
  // Exactly the modulus length, the smallest capacity the wrapper accepts.
  std::int32_t resultBits = 2048;
  EXPECT_EQ(h_.page.rsa_mod_exp(Number(mb, 2000), Number(nb, 2048), Number(eb, 2048), result.data(), resultBits),
            kStatusOk);
  const Bn expected = ModExp(m, e, n);
  // The length comes back in whole words. A 2010-bit result gives (2010 + 31) / 32 = 63 words, so
  // 2016 and neither 2010 nor 2048.
  EXPECT_EQ(resultBits, WordBits(expected));
  // A failed conversion would give a null pointer, which the comparison in the next check could
  // not use.
  EXPECT_EQ(BnFromLe(Bytes(result.begin(), result.end())) == nullptr, false);
  // The buffer starts as zeros and is read as little-endian, so bytes above a shorter result are
  // leading zeros and do not change the value.
  EXPECT_EQ(BN_cmp(BnFromLe(Bytes(result.begin(), result.end())).get(), expected.get()), 0);
  const auto lines = h_.LogFrom(start_);
  ASSERT_EQ(lines.size(), 1u) << "one line for a success";
  EXPECT_THAT(lines[0], ::testing::MatchesRegex(kSuccessLine));
  EXPECT_FALSE(h_.page.deviceTable().currentHandle.valid()) << "closed after the request";
}

// Runs the same operands with two capacities. 512 bits pass the wrapper's check because q has 512
// bits; 1024 bits also have room for the full result.
TEST_F(DiagKeyRequests, CrtCapacityIsCheckedAgainstQ) {
  auto key = GenerateKey("RSA", 1024);
  const Bn p = GetBn(key.get(), "rsa-factor1"), q = GetBn(key.get(), "rsa-factor2");
  const Bn dp = GetBn(key.get(), "rsa-exponent1"), dq = GetBn(key.get(), "rsa-exponent2");
  const Bn n = GetBn(key.get(), "n"), d = GetBn(key.get(), "d");
  // pinv = p^-1 mod q
  Bn pinv = NewBn();
  BN_CTX* ctx = BN_CTX_new();
  // The inverse is computed here because the coefficient in an OpenSSL key goes the other way
  // round: it is q^-1 mod p, while this request takes p^-1 mod q.
  BN_mod_inverse(pinv.get(), p.get(), q.get(), ctx);
  BN_CTX_free(ctx);
  // 1000 bits keep c below the 1024-bit modulus.
  const Bn c = RandomBn(1000);
  const Bytes pb = Le(p, 512), qb = Le(q, 512), dpb = Le(dp, 512), dqb = Le(dq, 512), pib = Le(pinv, 512),
              cb = Le(c, 1000);
  // The memory covers the full 1024 bits even while the first call claims a capacity of 512.
  std::vector<std::uint8_t> result(128);
  std::int32_t resultBits = 512;  // the prime's length, not the modulus's
  const int status = h_.page.rsa_mod_exp_crt(Number(cb, 1000), Number(pb, 512), Number(qb, 512), Number(dpb, 512),
                                             Number(dqb, 512), Number(pib, 512), result.data(), resultBits);
  // Just the wrapper's own refusal is ruled out. What the board answers to the small area is left
  // open, hence the condition that follows.
  EXPECT_NE(status, kStatusCapacity) << "accepted by the wrapper";
  // The board needs room for the whole result: it refuses a 512-bit area for a
  // 1024-bit value with a failing result, and the capacity stays as passed.
  if (status != kStatusOk) {
    EXPECT_EQ(resultBits, 512);
  }
  // Set again because the first call may have changed it.
  resultBits = 1024;
  ASSERT_EQ(h_.page.rsa_mod_exp_crt(Number(cb, 1000), Number(pb, 512), Number(qb, 512), Number(dpb, 512),
                                    Number(dqb, 512), Number(pib, 512), result.data(), resultBits),
            kStatusOk);
  // The two half-size exponentiations must combine to the same value as the plain c^d mod n, so
  // the reference needs neither prime.
  const Bn expected = ModExp(c, d, n);
  EXPECT_EQ(BN_cmp(BnFromLe(Bytes(result.begin(), result.end())).get(), expected.get()), 0);
  EXPECT_EQ(resultBits, WordBits(expected));
}

TEST_F(DiagKeyRequests, FailedRequestLogsFiveLinesAndKeepsTheCapacities) {
  // The fault is set on both boards, since no board is selected and the request may go to either
  // one.
  daemon_.Command({"inject", "1", "fail-result", "1"});
  daemon_.Command({"inject", "2", "fail-result", "1"});
  // The exponent bytes are 65537, 0x010001, in little-endian order. It needs 17 bits, which is the
  // length passed below.
  const Bytes nb = Le(RandomBn(1024), 1024), mb = Le(RandomBn(1000), 1000), eb = {0x01, 0x00, 0x01};
  std::vector<std::uint8_t> result(128);
  std::int32_t resultBits = 1024;
  const int status = h_.page.rsa_mod_exp(Number(mb, 1000), Number(nb, 1024), Number(eb, 17), result.data(), resultBits);
  EXPECT_NE(status, kStatusOk);
  // Ruling out the capacity status shows that the request got past the wrapper's check and failed
  // later.
  EXPECT_NE(status, kStatusCapacity);
  EXPECT_EQ(resultBits, 1024) << "left as passed";
  const auto lines = h_.LogFrom(start_);
  // A failed request logs its heading and four values. The values are matched as any lower-case
  // hex number, because they differ from run to run.
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[0], "Key test failed");
  EXPECT_THAT(lines[1], ::testing::MatchesRegex("mcr = [0-9a-f]+"));
  EXPECT_THAT(lines[2], ::testing::MatchesRegex("control = [0-9a-f]+"));
  EXPECT_THAT(lines[3], ::testing::MatchesRegex("status = [0-9a-f]+"));
  EXPECT_THAT(lines[4], ::testing::MatchesRegex("err addr = [0-9a-f]+"));
  // The handle must be closed on the failure path as well, not just after a success.
  EXPECT_FALSE(h_.page.deviceTable().currentHandle.valid());
}

TEST_F(DiagKeyRequests, SendThatFailsLogsDeviceIoControlFailed) {
  // Stopped after SetUp has initialised the page, so the request is what fails. It ends in the
  // send status instead of a failing result from a board.
  daemon_.Stop();
  const Bytes nb = Le(RandomBn(1024), 1024), mb = Le(RandomBn(1000), 1000), eb = {0x03};
  std::vector<std::uint8_t> result(128);
  std::int32_t resultBits = 1024;
  EXPECT_EQ(h_.page.rsa_mod_exp(Number(mb, 1000), Number(nb, 1024), Number(eb, 2), result.data(), resultBits),
            kStatusSendFailed);
  EXPECT_EQ(resultBits, 1024);
  // No board answered, so there are no result values to print: one line here against five for a
  // failing result.
  EXPECT_THAT(h_.LogFrom(start_), ElementsAre("DeviceIoControl failed"));
}

TEST_F(DiagKeyRequests, DiffieHellmanGenerateAndAgree) {
  // A named group provides p and g. Its generator is 2, which is why g fits in one byte and is
  // passed as 2 bits.
  auto dh = GenerateDhKey("ffdhe2048");
  const Bn p = GetBn(dh.get(), "p"), g = GetBn(dh.get(), "g");
  const Bytes pb = Le(p, 2048), gb = Le(g, 8);
  // A user value with a pointer but length 0 is ignored: the board draws x. (The
  // driver refuses a request with both or neither way of choosing x.)
  const std::uint8_t dummy = 0x55;
  std::vector<std::uint8_t> privA(256), pubA(256);
  std::int32_t privABits = 2048, pubABits = 2048;
  // The last argument is the length in bits of the private value the board draws. It is 256 here
  // and 0 in the next call, which supplies x itself.
  ASSERT_EQ(h_.page.diffie_hellman_generate(privA.data(), privABits, pubA.data(), pubABits, Number(gb, 2),
                                            Number(pb, 2048), NumberIn{&dummy, 0}, 256),
            kStatusOk);
  // Lengths are written back in whole 32-bit words, and rounding up adds at most 31 bits to the
  // 256 asked for.
  EXPECT_LE(privABits, 256 + 31);
  EXPECT_GT(pubABits, 0);
  // A chosen private value: public = g^x mod p.
  const Bn x = RandomBn(200);
  const Bytes xb = Le(x, 200);
  std::vector<std::uint8_t> privB(256), pubB(256);
  std::int32_t privBBits = 2048, pubBBits = 2048;
  // x is given and the length to draw is 0, so exactly one way of choosing the private value is in
  // use.
  ASSERT_EQ(h_.page.diffie_hellman_generate(privB.data(), privBBits, pubB.data(), pubBBits, Number(gb, 2),
                                            Number(pb, 2048), Number(xb, 200), 0),
            kStatusOk);
  const Bn pubBExpected = ModExp(g, x, p);
  EXPECT_EQ(BN_cmp(BnFromLe(Bytes(pubB.begin(), pubB.end())).get(), pubBExpected.get()), 0);
  EXPECT_EQ(pubBBits, WordBits(pubBExpected));
  // Both sides agree.
  std::vector<std::uint8_t> keyA(256), keyB(256);
  std::int32_t keyABits = 2048, keyBBits = 2048;
  // The temporary Bytes live until the call has returned, so the pointers that Number takes from
  // them stay valid. The operand lengths are those written back by the generate calls.
  ASSERT_EQ(h_.page.diffie_hellman_agree(Number(Bytes(privA.begin(), privA.end()), privABits),
                                         Number(Bytes(pubB.begin(), pubB.end()), pubBBits), keyA.data(), keyABits,
                                         Number(pb, 2048)),
            kStatusOk);
  // The other side uses x as it was chosen and not the copy returned in privB.
  ASSERT_EQ(h_.page.diffie_hellman_agree(Number(xb, 200), Number(Bytes(pubA.begin(), pubA.end()), pubABits),
                                         keyB.data(), keyBBits, Number(pb, 2048)),
            kStatusOk);
  // Compares the whole 256-byte buffers. Both started as zeros, so a shorter key does not leave
  // differing bytes above it.
  EXPECT_EQ(keyA, keyB);
  EXPECT_EQ(keyABits, keyBBits);
  // Two generate and two agree requests make four lines.
  EXPECT_EQ(h_.LogFrom(start_).size(), 4u) << "one success line per request";
}

TEST_F(DiagKeyRequests, DsaSignAndVerify) {
  auto params = GenerateDsaParameters(1024, 160);
  auto key = GenerateFromParameters(params.get());
  const Bn p = GetBn(key.get(), "p"), q = GetBn(key.get(), "q"), g = GetBn(key.get(), "g");
  const Bn x = GetBn(key.get(), "priv"), y = GetBn(key.get(), "pub");
  const Bytes pb = Le(p, 1024), qb = Le(q, 160), gb = Le(g, 1024), xb = Le(x, 160), yb = Le(y, 1024);
  const Bytes message = {'h', 'x', 'd', 'i', 'a', 'g'};
  // With true the message itself is passed and hashed as part of the request; with false the
  // caller passes a finished 160-bit hash.
  for (bool hashMessage : {true, false}) {
    // A value of 150 bits stored in 20 bytes stays below the 160-bit q, so it needs no reduction.
    const Bytes hash = Le(RandomBn(150), 160);
    const Bytes& signed_ = hashMessage ? message : hash;
    // The length is in bits: the six message bytes give 48.
    const int signedBits = hashMessage ? static_cast<int>(message.size() * 8) : 160;
    std::vector<std::uint8_t> r(32), s(32), v(32);
    std::int32_t rBits = 256, sBits = 256, vBits = 256;
    ASSERT_EQ(h_.page.dsa_sign(hashMessage, Number(signed_, signedBits), Number(pb, 1024), Number(qb, 160),
                               Number(gb, 1024), Number(xb, 160), {}, r.data(), rBits, s.data(), sBits),
              kStatusOk);
    // The capacities went in as 256, so this also shows that the lengths were written back. r and
    // s are below q and need no more than its 160 bits.
    EXPECT_LE(rBits, 160);
    EXPECT_LE(sBits, 160);
    ASSERT_EQ(h_.page.dsa_verify(hashMessage, Number(signed_, signedBits), Number(pb, 1024), Number(qb, 160),
                                 Number(gb, 1024), Number(yb, 1024), Number(Bytes(r.begin(), r.end()), rBits),
                                 Number(Bytes(s.begin(), s.end()), sBits), v.data(), vBits),
              kStatusOk);
    // All 32 bytes are compared, including those above the 160-bit value. r and v both start as
    // zeros.
    EXPECT_EQ(v, r) << "v = r for a good signature";
    EXPECT_EQ(vBits, rBits);
  }
}

TEST_F(DiagKeyRequests, RandomNumbersAndMath) {
  std::vector<std::uint8_t> area(4, 0);
  std::int32_t length = 32;
  ASSERT_EQ(h_.page.rng_generate(1, area.data(), length), kStatusOk);
  EXPECT_EQ(length, 32) << "the bits delivered";

  const Bn n = RandomBn(512), a = RandomBn(500), b = RandomBn(510);
  const Bytes nb = Le(n, 512), ab = Le(a, 500), bb = Le(b, 510);
  std::vector<std::uint8_t> c(64);
  std::int32_t cBits = 512;
  // The empty number fills an operand that a modular multiplication does not use.
  ASSERT_EQ(h_.page.math_accelerate(devaccess::HX_MATH_MOD_MUL, Number(nb, 512), {}, Number(ab, 500), Number(bb, 510),
                                    c.data(), cBits),
            kStatusOk);
  Bn expected = NewBn();
  BN_CTX* ctx = BN_CTX_new();
  BN_mod_mul(expected.get(), a.get(), b.get(), n.get(), ctx);
  BN_CTX_free(ctx);
  EXPECT_EQ(BN_cmp(BnFromLe(Bytes(c.begin(), c.end())).get(), expected.get()), 0);
  EXPECT_EQ(cBits, WordBits(expected));

  // No inverse: a failing result, the length stays.
  const Bytes even = {0x04}, modulus = {0x08};
  // 4 has no inverse modulo 8 because both are divisible by 4. The capacity is set anew, since the
  // multiplication above has overwritten it with its result length.
  cBits = 64;
  EXPECT_NE(
      h_.page.math_accelerate(devaccess::HX_MATH_MOD_INV, Number(modulus, 4), {}, Number(even, 3), {}, c.data(), cBits),
      kStatusOk);
  EXPECT_EQ(cBits, 64);
  const auto lines = h_.LogFrom(start_);
  // One line each for the random numbers and the multiplication, then five for the failed inverse:
  // 1 + 1 + 5 = 7.
  ASSERT_EQ(lines.size(), 7u);
  EXPECT_THAT(lines[0], ::testing::MatchesRegex(kSuccessLine));
  EXPECT_THAT(lines[1], ::testing::MatchesRegex(kSuccessLine));
  EXPECT_EQ(lines[2], "Key test failed");
}

TEST_F(DiagKeyRequests, SelectedBoardIsAddressed) {
  // Choosing the board in the tree must come before the request, because the request goes to the
  // board selected at that moment.
  ASSERT_TRUE(h_.page.ClickTreeItem(h_.page.FindTreeItem(2)));
  const Bytes nb = Le(RandomBn(512), 512), mb = Le(RandomBn(500), 500), eb = {0x03};
  std::vector<std::uint8_t> result(64);
  std::int32_t resultBits = 512;
  ASSERT_EQ(h_.page.rsa_mod_exp(Number(mb, 500), Number(nb, 512), Number(eb, 2), result.data(), resultBits), kStatusOk);
  EXPECT_EQ(daemon_.Stats("2")[4], 1u);
  // The zero on the other board matters as much as the one above: a request sent to both would
  // pass the first check.
  EXPECT_EQ(daemon_.Stats("1")[4], 0u);
}

}  // namespace
}  // namespace hx::diag::testing
