// GetCrtParams on a software board: the derivation on real RSA keys, the answers 2
// and 0 with their debug texts, the cache, and the request's own operand copy.
#include <gtest/gtest.h>
#include <openssl/bn.h>

#include <cstring>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include "bn_reference.hpp"
#include "crt_params.hpp"
#include "fake_board.hpp"
#include "rsa_test_keys.hpp"

namespace hx::offload::testing {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Reply = FakeBoard::Reply;

// Frees the context on every way out, including the early return of a failed ASSERT.
struct CtxFree {
  void operator()(BN_CTX* ctx) const { BN_CTX_free(ctx); }
};

// The expected texts are spelled out in full, newline included, instead of being built from the
// library's constants, so a change to a constant makes these tests fail.
const std::string kModExpFailed = "Hxmodexp:  Error occurred in GetCrtParams.  modexp computation failed\n";
const std::string kInvalidPrimes = "Hxmodexp:  Error occurred in GetCrtParams.  Invalid CRT p & q computed\n";
const std::string kException = "Hxmodexp:  Exception occurred in GetCrtParams\n";

// One library's derivation state on a software board, with its debug texts.
class Harness {
 public:
  // The sink captures this, and state is constructed before debug and mutex_, so the sink may run
  // only once the whole Harness exists, and the Harness must stay at its address.
  explicit Harness(bool xpOrLater)
      : state(xpOrLater, [this](std::string_view text) {
          // Guards the list separately from the state's own lock, since GetCrtParams may run on
          // another thread, as in the odd-length test.
          const std::lock_guard guard(mutex_);
          debug.emplace_back(text);
        }) {}

  int Get(std::span<const std::uint8_t> exponent, std::span<const std::uint8_t> modulus,
          const HxOffloadPrivateKey* record = nullptr,
          std::span<const std::uint8_t> publicExponent = kPublicExponent65537) {
    // Cleared before each call, so a null p pointer afterwards shows that the call filled no slot.
    // The operands are not cleared, and the cache carries over from call to call on the same
    // Harness.
    std::memset(&request, 0, sizeof request);
    return GetCrtParams(state, board, request, operands, exponent, modulus, publicExponent, record);
  }

  int ValidEntries() const {
    int valid = 0;
    // The flag is 0 or 1, so the sum is the number of filled entries.
    for (std::size_t i = 0; i < kCrtCacheEntries; ++i) valid += static_cast<int>(state.cache.entry(i).valid);
    return valid;
  }

  CrtState state;
  FakeBoard board;
  devaccess::HxKeyRequest request{};
  CrtOperands operands{};
  std::vector<std::string> debug;

 private:
  std::mutex mutex_;
};

// Reads the 16-bit limbs as bytes in memory order, which is the little-endian string only on a
// little-endian host. The byte count comes from the bit length: 512 bits give 64 bytes.
Bn ValueOf(const CrtNumber& number) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(number.limbs.data());
  return FromLeBytes({bytes, number.bits / 8});
}

// The five operands belong to the key, the request points at them, and the board's
// CRT form with them gives base^d mod n.
void ExpectOperandsOfKey(const RsaTestKey& key, const BIGNUM* d, Harness& h) {
  std::unique_ptr<BN_CTX, CtxFree> ctx(BN_CTX_new());
  const Bn p = ValueOf(h.operands.p), q = ValueOf(h.operands.q);
  // Factoring may find the two primes in either order, so both are accepted. The checks below then
  // use p and q as they were returned, because dp, dq and pinv depend on which prime is called p.
  const bool asMade = BN_cmp(p.get(), key.p.get()) == 0 && BN_cmp(q.get(), key.q.get()) == 0;
  const bool swapped = BN_cmp(p.get(), key.q.get()) == 0 && BN_cmp(q.get(), key.p.get()) == 0;
  ASSERT_TRUE(asMade || swapped) << "p=" << Hex(p.get()) << " q=" << Hex(q.get());

  Bn expected = NewBn(), pm1 = BnCopy(p.get()), qm1 = BnCopy(q.get());
  BN_sub_word(pm1.get(), 1);
  BN_sub_word(qm1.get(), 1);
  // dp must be d mod (p - 1), reduced to the non-negative remainder.
  BN_nnmod(expected.get(), d, pm1.get(), ctx.get());
  EXPECT_EQ(BN_cmp(ValueOf(h.operands.dp).get(), expected.get()), 0) << "dp";
  BN_nnmod(expected.get(), d, qm1.get(), ctx.get());
  EXPECT_EQ(BN_cmp(ValueOf(h.operands.dq).get(), expected.get()), 0) << "dq";
  // The inverse is that of p modulo q, not of q modulo p; swapping the two arguments would test a
  // different operand.
  BN_mod_inverse(expected.get(), p.get(), q.get(), ctx.get());
  EXPECT_EQ(BN_cmp(ValueOf(h.operands.pinv).get(), expected.get()), 0) << "pinv";

  const struct {
    const devaccess::HxNumber& slot;
    const CrtNumber& number;
  } slots[] = {{h.request.rsa.p, h.operands.p},
               {h.request.rsa.q, h.operands.q},
               {h.request.rsa.dp, h.operands.dp},
               {h.request.rsa.dq, h.operands.dq},
               {h.request.rsa.pinv, h.operands.pinv}};
  for (const auto& s : slots) {
    EXPECT_EQ(s.slot.data, s.number.limbs.data());
    EXPECT_EQ(s.slot.bits, s.number.bits);
    // Operand lengths are given in whole 16-bit limbs, so a prime of 65 bytes counts as 528 bits.
    EXPECT_EQ(s.slot.bits % 16, 0u);
  }

  // The same request now runs as a CRT exponentiation using the slots GetCrtParams filled, which
  // catches operands that are each plausible but do not work together.
  const Bytes base = key.RandomBase();
  Bytes output(key.modulusBytes);
  h.request.opcode = devaccess::HX_OP_RSA_MOD_EXP_CRT;
  // A slot holds a bit length and a non-const pointer, hence the cast. Both buffers must live
  // until SubmitKey has returned.
  h.request.rsa.input = {static_cast<std::uint32_t>(base.size() * 8), const_cast<std::uint8_t*>(base.data())};
  h.request.rsa.output = {static_cast<std::uint32_t>(output.size() * 8), output.data()};
  HxResult reply{};
  ASSERT_TRUE(h.board.SubmitKey(h.request, reply));
  ASSERT_EQ(reply.result, 0u);
  EXPECT_EQ(output, key.PowMod(base, d));
}

// Board requests that one exponentiation to the power e takes: one for each bit below the top and
// one for each set bit. For e = 13, binary 1101, that is 3 + 3 = 6. The tests use it to predict
// exact counts, so it has to follow the library's way of exponentiating.
int ExponentiationRequests(const BIGNUM* e) {
  int setBits = 0;
  for (int i = 0; i < BN_num_bits(e); ++i) setBits += BN_is_bit_set(e, i);
  return BN_num_bits(e) - 1 + setBits;
}

// --- derivation before Windows XP on real keys --------------------------------------

struct DerivationCase {
  int bits;
  bool lambda;  // d modulo lambda rather than phi
  bool padded;  // d padded to the modulus's length, as the provider passes it
};

// Runs the derivation without a private key record, so the primes have to come out of the
// exponent, the modulus and 65537 alone.
class DerivationTest : public ::testing::TestWithParam<DerivationCase> {};

TEST_P(DerivationTest, FindsThePrimesAndTheOperands) {
  const DerivationCase c = GetParam();
  const RsaTestKey& key = SharedRsaKey(c.bits);
  const BIGNUM* d = c.lambda ? key.dLambda.get() : key.dPhi.get();
  const Bytes exponent = c.padded ? key.Exponent(d) : LeBytes(d);
  // With false, the state takes the path before Windows XP.
  Harness h(false);
  ASSERT_EQ(h.Get(exponent, key.Modulus()), kCrtUseCrt);
  EXPECT_TRUE(h.debug.empty());
  EXPECT_EQ(h.board.layoutErrors, 0);
  ExpectOperandsOfKey(key, d, h);
  EXPECT_EQ(h.ValidEntries(), 1);
}

// Six chosen combinations, not the full product: each size appears twice, and both forms of d
// occur with and without padding.
INSTANTIATE_TEST_SUITE_P(Keys, DerivationTest,
                         ::testing::Values(DerivationCase{512, false, true}, DerivationCase{512, true, false},
                                           DerivationCase{1024, false, false}, DerivationCase{1024, true, true},
                                           DerivationCase{2048, false, true}, DerivationCase{2048, true, true}),
                         [](const auto& test) {
                           // Builds names such as 512PhiPadded, which must be unique within the
                           // suite.
                           return std::to_string(test.param.bits) + (test.param.lambda ? "Lambda" : "Phi") +
                                  (test.param.padded ? "Padded" : "Minimal");
                         });

// --- Windows XP and later: the provider's primes ------------------------------------

TEST(CrtParamsXp, TakesTheProvidersPrimesFirstOneAsPAndOnlyComputesPinvOnTheBoard) {
  const RsaTestKey& key = SharedRsaKey(1024);
  // The second round hands over the same primes in reverse order, to show that p follows the
  // record's order and not the size of the primes.
  for (const bool swapped : {false, true}) {
    const BIGNUM* first = swapped ? key.q.get() : key.p.get();
    const BIGNUM* second = swapped ? key.p.get() : key.q.get();
    const Bytes prime1 = LeBytes(first, key.modulusBytes / 2), prime2 = LeBytes(second, key.modulusBytes / 2);
    const HxOffloadPrivateKey record{HX_OFFLOAD_PRIVATE_KEY_VERSION, static_cast<std::uint32_t>(prime1.size()),
                                     static_cast<std::uint32_t>(prime2.size()), prime1.data(), prime2.data()};
    // A new Harness for each round: with a shared one, the second round would hit the cache and
    // return the first round's order.
    Harness h(true);
    ASSERT_EQ(h.Get(key.Exponent(key.dLambda.get()), key.Modulus(), &record), kCrtUseCrt);
    EXPECT_EQ(BN_cmp(ValueOf(h.operands.p).get(), first), 0);
    // For a prime q, p^(q-2) mod q is the inverse of p. With p = 3 and q = 7, 3^5 = 243 leaves 5,
    // and 3 * 5 = 15 leaves 1. The exact count below therefore proves that no Fermat test or
    // factoring ran first.
    Bn qm2 = BnCopy(second);
    BN_sub_word(qm2.get(), 2);
    EXPECT_EQ(h.board.mathRequests, ExponentiationRequests(qm2.get()));  // pinv only
    ExpectOperandsOfKey(key, key.dLambda.get(), h);
  }
}

TEST(CrtParamsXp, TakesPrimesOfOddByteLength) {
  // A 1040-bit modulus: primes of 65 bytes.
  const RsaTestKey key = MakeRsaKey(1040);
  // 65 bytes end in half a limb, so the top limb of each prime holds a single byte. The whole-limb
  // check in ExpectOperandsOfKey then needs a length padded to 66 bytes.
  const Bytes prime1 = LeBytes(key.p.get(), 65), prime2 = LeBytes(key.q.get(), 65);
  const HxOffloadPrivateKey record{1, 65, 65, prime1.data(), prime2.data()};
  Harness h(true);
  ASSERT_EQ(h.Get(key.Exponent(key.dPhi.get()), key.Modulus(), &record), kCrtUseCrt);
  ExpectOperandsOfKey(key, key.dPhi.get(), h);
}

// --- answer 2: the plain form --------------------------------------------------------

struct PlainCase {
  const char* name;
  Bytes exponent;
  Bytes modulus;
  int requests;  // board requests expected
};

// Builds keys that must be answered with the plain form, each with the board requests spent on
// finding that out. It runs while the parameterized tests are registered, before a test body
// starts.
std::vector<PlainCase> PlainCases() {
  const RsaTestKey& key = SharedRsaKey(512);
  const Bytes d = key.Exponent(key.dPhi.get());
  Bytes ffModulus = key.Modulus();
  // The bytes are little-endian, so this sets the lowest four bytes and the next line the highest
  // four. The expected count of 0 means the modulus is turned down before the Fermat test.
  std::fill_n(ffModulus.begin(), 4, 0xFF);
  std::fill_n(ffModulus.end() - 4, 4, 0xFF);
  // A prime modulus passes the Fermat test, since base^(n-1) leaves 1, and has no two factors to
  // find. The cost is that one exponentiation, so the expected count is taken from n - 1.
  Bn prime = NewBn();
  BN_generate_prime_ex(prime.get(), 512, 0, nullptr, nullptr, nullptr);
  Bn pm1 = BnCopy(prime.get());
  BN_sub_word(pm1.get(), 1);
  return {
      {"LowAndHighFourBytesFF", d, ffModulus, 0},
      {"TwentyByteExponent", Bytes(d.begin(), d.begin() + 20), key.Modulus(), 0},
      {"TwentyByteModulus", Bytes(20, 0x35), Bytes{0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0a,
                                                   0x0b, 0x0c, 0x0d, 0x0e, 0x0f, 0x10, 0x11, 0x12, 0x13, 0x14},
       0},
      {"ModulusShorterThanFourBytes", Bytes{0x05, 0x00}, Bytes{0x0f, 0x00}, 0},
      {"EmptyModulus", Bytes{}, Bytes{}, 0},
      {"PrimeModulus", Bytes(d.begin(), d.begin() + 40), LeBytes(prime.get(), 64), ExponentiationRequests(pm1.get())},
  };
}

class PlainTest : public ::testing::TestWithParam<PlainCase> {};

TEST_P(PlainTest, AnswersTwoAndCachesNothing) {
  const PlainCase& c = GetParam();
  Harness h(false);
  for (int round = 1; round <= 2; ++round) {  // nothing cached: the same work again
    ASSERT_EQ(h.Get(c.exponent, c.modulus), kCrtUsePlain) << round;
    // The board's counter runs on across both rounds, so the second round must add the full cost
    // again. A cached answer would leave it at the first round's value.
    EXPECT_EQ(h.board.mathRequests, round * c.requests);
  }
  EXPECT_EQ(h.ValidEntries(), 0);
  EXPECT_EQ(h.state.cache.order(), (std::array<std::uint32_t, 5>{0, 1, 2, 3, 4}));
  EXPECT_TRUE(h.debug.empty());
  // Get cleared the request, so null here means that no CRT slot was filled for the plain form.
  EXPECT_EQ(h.request.rsa.p.data, nullptr);
}

INSTANTIATE_TEST_SUITE_P(Keys, PlainTest, ::testing::ValuesIn(PlainCases()),
                         [](const auto& test) { return std::string(test.param.name); });

// --- answer 0 ------------------------------------------------------------------------

struct FailCase {
  const char* name;
  bool xpOrLater;
  // Receives a fresh Harness made for the case's own path, so a board plan set inside does not
  // leak into another case.
  std::function<int(Harness&)> call;  // sets the board up and calls GetCrtParams
  std::vector<std::string> debug;     // the debug texts expected
  int maxRequests;                    // board requests allowed
};

// A 64-bit modulus of two 32-bit primes and d = 65537^-1 mod phi.
struct SmallKey {
  Bytes exponent, modulus;
  // Requests the Fermat test takes for this modulus. Board plans use it to let that test succeed
  // and begin failing right after it.
  int fermatRequests;
};
// Makes a key small enough that cases which go through many exponentiations stay quick.
SmallKey MakeSmallKey() {
  std::unique_ptr<BN_CTX, CtxFree> ctx(BN_CTX_new());
  Bn p = NewBn(), q = NewBn(), n = NewBn(), phi = NewBn(), d = NewBn();
  BN_generate_prime_ex(p.get(), 32, 0, nullptr, nullptr, nullptr);
  BN_generate_prime_ex(q.get(), 32, 0, nullptr, nullptr, nullptr);
  BN_mul(n.get(), p.get(), q.get(), ctx.get());
  // p and q are reduced in place to p - 1 and q - 1 for phi, so n has to be computed before this.
  BN_sub_word(p.get(), 1);
  BN_sub_word(q.get(), 1);
  BN_mul(phi.get(), p.get(), q.get(), ctx.get());
  // There is no inverse when 65537 divides p - 1 or q - 1; the function then starts over with new
  // primes.
  if (!BN_mod_inverse(d.get(), BnWord(65537).get(), phi.get(), ctx.get())) return MakeSmallKey();
  Bn nm1 = BnCopy(n.get());
  BN_sub_word(nm1.get(), 1);
  // d is below phi and n is below 2^64, so both fit in 8 bytes.
  return {LeBytes(d.get(), 8), LeBytes(n.get(), 8), ExponentiationRequests(nm1.get())};
}

// The record borrows the bytes of p and q and does not copy them, so both must outlive its use.
HxOffloadPrivateKey Record(const Bytes& p, const Bytes& q) {
  return {1, static_cast<std::uint32_t>(p.size()), static_cast<std::uint32_t>(q.size()), p.data(), q.data()};
}

std::vector<FailCase> FailCases() {
  const RsaTestKey& key = SharedRsaKey(512);
  const RsaTestKey& other = SharedRsaKey(512, 1);
  // The lambdas run long after this function has returned. Static objects are still alive then and
  // need no capture, whereas the local count fermat is captured by value.
  static const Bytes d = key.Exponent(key.dPhi.get()), n = key.Modulus();
  static const Bytes p = LeBytes(key.p.get(), 32), q = LeBytes(key.q.get(), 32);
  static const Bytes otherP = LeBytes(other.p.get(), 32), otherQ = LeBytes(other.q.get(), 32);
  static const Bytes longPrime(66, 0x77);
  static const RsaTestKey threePrimes = MakeRsaKey(1024, 3);
  static const SmallKey small = MakeSmallKey();
  const int fermat = small.fermatRequests;
  return {
      {"OddLengthExponent", false, [](Harness& h) { return h.Get(std::span(d).first(63), n); }, {}, 0},
      {"OddLengthModulus", false, [](Harness& h) { return h.Get(d, std::span(n).first(63)); }, {}, 0},
      {"ExponentLongerThanModulus",
       false,
       [](Harness& h) {
         // Two bytes more keep the length even, so the case fails for being longer than the
         // modulus and not for an odd length.
         Bytes longer = d;
         longer.resize(d.size() + 2, 1);
         return h.Get(longer, n);
       },
       {},
       0},
      {"ModulusLongerThan256Bytes", false, [](Harness& h) { return h.Get(Bytes(64, 3), Bytes(258, 0x35)); }, {}, 0},
      {"PublicExponentOtherThan65537",
       false,
       [](Harness& h) {
         // The public exponent does not belong to d, so no valid primes can come out. The request
         // limit of 1 << 20 is only a loose bound that keeps the search finite.
         return h.Get(d, n, nullptr, Bytes{3, 0, 0, 0});
       },
       {kInvalidPrimes},
       1 << 20},
      {"ModulusOfThreePrimes",
       false,
       [](Harness& h) { return h.Get(threePrimes.Exponent(threePrimes.dLambda.get()), threePrimes.Modulus()); },
       {kInvalidPrimes},
       1 << 20},
      {"FermatTestFails",
       false,
       [](Harness& h) {
         // The first request already fails, and a failed Fermat test ends the derivation at once:
         // one request and no retry.
         h.board.mathPlan = [](int) { return Reply::kFailResult; };
         return h.Get(d, n);
       },
       {kModExpFailed},
       1},
      {"EveryExponentiationAfterTheFermatTestFails",
       false,
       [fermat](Harness& h) {
         // Request numbers start at 0, so exactly the Fermat test is computed. Each later pass is
         // abandoned at its first failed request, and with kMaxAbandonedPasses at 3 the derivation
         // gives up after three more.
         h.board.mathPlan = [fermat](int i) { return i < fermat ? Reply::kCompute : Reply::kFailCall; };
         return h.Get(small.exponent, small.modulus);
       },
       {kModExpFailed},
       fermat + kMaxAbandonedPasses},
      {"KReachesZero",
       false,
       [fermat](Harness& h) {  // a board that answers one to every base never yields a witness
         // Here the board keeps succeeding, so no pass is abandoned and the search has to run out
         // by itself. That is why the text expected is the one about invalid primes and not the
         // one about a failed exponentiation.
         h.board.mathPlan = [fermat](int i) { return i < fermat ? Reply::kCompute : Reply::kAnswerOne; };
         return h.Get(small.exponent, small.modulus);
       },
       {kInvalidPrimes},
       fermat + 10 * 81 * 81},
      {"FaultInsideTheDerivation",
       false,
       [](Harness& h) {
         // Ten requests are computed and the eleventh throws, still within the Fermat test of a
         // 512-bit modulus. The exception must turn into answer 0 with its own text and must not
         // leave GetCrtParams.
         h.board.mathPlan = [](int i) { return i < 10 ? Reply::kCompute : Reply::kThrow; };
         return h.Get(d, n);
       },
       {kException},
       11},
      {"XpWithoutRecord", true, [](Harness& h) { return h.Get(d, n, nullptr); }, {kInvalidPrimes}, 0},
      {"XpPrimeLongerThanModulus",
       true,
       [](Harness& h) {
         // The prime has 66 bytes against a modulus of 64, and is refused before the board is
         // used.
         const HxOffloadPrivateKey record = Record(longPrime, q);
         return h.Get(d, n, &record);
       },
       {kInvalidPrimes},
       0},
      {"XpEmptyPrime",
       true,
       [](Harness& h) {
         // One usable prime is not enough: a zero length for the second is refused without a board
         // request.
         const HxOffloadPrivateKey record = Record(p, Bytes{});
         return h.Get(d, n, &record);
       },
       {kInvalidPrimes},
       0},
      {"XpPrimesOfAnotherKey",
       true,
       [](Harness& h) {
         // Both primes are real and of the right size, but their product is another modulus. The
         // mismatch has to be found without the board, as the limit of 0 requests demands.
         const HxOffloadPrivateKey record = Record(otherP, otherQ);
         return h.Get(d, n, &record);
       },
       {kInvalidPrimes},
       0},
      {"XpPinvExponentiationFails",
       true,
       [](Harness& h) {
         // The primes match the modulus, so the call gets as far as computing pinv, the one step
         // that needs the board here, and its first request fails.
         h.board.mathPlan = [](int) { return Reply::kFailResult; };
         const HxOffloadPrivateKey record = Record(p, q);
         return h.Get(d, n, &record);
       },
       {kModExpFailed},
       1},
  };
}

class FailTest : public ::testing::TestWithParam<FailCase> {};

// Whatever the cause, a failed call must leave no trace: no cache entry, an unchanged order, no
// slot in the request and a free lock.
TEST_P(FailTest, AnswersZeroWithItsTextAndLeavesTheCache) {
  const FailCase& c = GetParam();
  Harness h(c.xpOrLater);
  EXPECT_EQ(c.call(h), kCrtFail);
  EXPECT_EQ(h.debug, c.debug);
  // An upper bound and not an exact count, because the number of requests can depend on the
  // generated keys.
  EXPECT_LE(h.board.mathRequests, c.maxRequests);
  EXPECT_EQ(h.ValidEntries(), 0);
  EXPECT_EQ(h.state.cache.order(), (std::array<std::uint32_t, 5>{0, 1, 2, 3, 4}));
  EXPECT_EQ(h.request.rsa.p.data, nullptr);
  // A lock still held after an error would block the next derivation on this state.
  EXPECT_TRUE(h.state.lock.try_lock()) << "the lock is released";
  // try_lock took the mutex, and a mutex must not be destroyed while it is locked.
  h.state.lock.unlock();
}

INSTANTIATE_TEST_SUITE_P(Requests, FailTest, ::testing::ValuesIn(FailCases()),
                         [](const auto& test) { return std::string(test.param.name); });

TEST(CrtParams, OddLengthsAnswerZeroWithoutWaitingForTheLock) {
  const RsaTestKey& key = SharedRsaKey(512);
  Harness h(false);
  // This thread holds the lock, so the call has to run on another one: locking a std::mutex twice
  // from the same thread is undefined. Should the length check ever move behind the lock, get()
  // would wait forever and the test would hang instead of failing.
  const std::lock_guard held(h.state.lock);
  const Bytes n = key.Modulus();
  const Bytes d = key.Exponent(key.dPhi.get());
  auto answer = std::async(std::launch::async, [&] { return h.Get(std::span(d).first(63), n); });
  EXPECT_EQ(answer.get(), kCrtFail);
}

// --- the cache -----------------------------------------------------------------------

// Six keys on the XP path (cheap to derive), each with its record.
struct XpKey {
  // The record points into p and q of the same object, so a copied XpKey would still refer to the
  // bytes of the original.
  Bytes exponent, modulus, p, q;
  HxOffloadPrivateKey record;
};
std::vector<XpKey> XpKeys(int count) {
  // Sized once and filled in place, so that the byte buffers the records point to stay where they
  // are, also when the vector is returned.
  std::vector<XpKey> keys(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) {
    const RsaTestKey& key = SharedRsaKey(512, i);
    XpKey& k = keys[static_cast<std::size_t>(i)];
    k.exponent = key.Exponent(key.dLambda.get());
    k.modulus = key.Modulus();
    k.p = LeBytes(key.p.get(), 32);
    k.q = LeBytes(key.q.get(), 32);
    k.record = Record(k.p, k.q);
  }
  return keys;
}

TEST(CrtParamsCache, ASecondRequestIsAnsweredWithoutABoardRequestAndMovesToTheFront) {
  const std::vector<XpKey> keys = XpKeys(3);
  Harness h(true);
  for (const XpKey& k : keys) ASSERT_EQ(h.Get(k.exponent, k.modulus, &k.record), kCrtUseCrt);
  // After three derivations the third key's entry is at the front and the first key's at position
  // 2.
  const std::uint32_t firstEntry = h.state.cache.order()[2];
  const CrtOperands derived = h.operands;
  const int before = h.board.mathRequests;
  ASSERT_EQ(h.Get(keys[2].exponent, keys[2].modulus, &keys[2].record), kCrtUseCrt);  // not at the front
  // On this path a miss without a record answers 0, as the case XpWithoutRecord shows, so success
  // here can only come from the cache.
  ASSERT_EQ(h.Get(keys[0].exponent, keys[0].modulus, nullptr), kCrtUseCrt);          // a hit needs no record
  EXPECT_EQ(h.board.mathRequests, before);
  EXPECT_EQ(h.state.cache.order()[0], firstEntry);
  // Compared with the third key's operands, saved above; equal bytes would mean that the hit
  // returned the wrong entry.
  EXPECT_NE(std::memcmp(&h.operands, &derived, sizeof derived), 0) << "the first key's operands, not the last";
  EXPECT_EQ(h.request.rsa.p.data, h.operands.p.limbs.data());
}

TEST(CrtParamsCache, ASixthKeyReplacesTheFirstWhichThenMissesAgain) {
  const std::vector<XpKey> keys = XpKeys(6);
  Harness h(true);
  for (const XpKey& k : keys) ASSERT_EQ(h.Get(k.exponent, k.modulus, &k.record), kCrtUseCrt);
  int before = h.board.mathRequests;
  // Five entries hold keys 2 to 6, and each hit only reorders them, so none of these calls
  // replaces an entry.
  for (int i = 1; i < 6; ++i) ASSERT_EQ(h.Get(keys[i].exponent, keys[i].modulus, &keys[i].record), kCrtUseCrt);
  EXPECT_EQ(h.board.mathRequests, before) << "keys 2 to 6 are resident";
  ASSERT_EQ(h.Get(keys[0].exponent, keys[0].modulus, &keys[0].record), kCrtUseCrt);
  // Deriving the first key anew computes pinv on the board, which raises the count.
  EXPECT_GT(h.board.mathRequests, before) << "the first key was replaced";
}

TEST(CrtParamsCache, TheRequestKeepsItsOwnOperandsWhenTheirEntryIsReplaced) {
  // A submitted request must see its operands unchanged until the board answers,
  // whatever other threads' derivations do to the cache meanwhile: it points at a
  // copy of its own, never into the cache.
  const std::vector<XpKey> keys = XpKeys(6);
  Harness h(true);
  // A request and operands apart from the Harness's own, because Get clears and refills those on
  // each call below.
  devaccess::HxKeyRequest request;
  std::memset(&request, 0, sizeof request);
  CrtOperands own{};
  ASSERT_EQ(GetCrtParams(h.state, h.board, request, own, keys[0].exponent, keys[0].modulus, kPublicExponent65537,
                         &keys[0].record),
            kCrtUseCrt);
  const CrtOperands snapshot = own;

  // Five more keys make six in all, one above the cache's capacity, so the last of them takes over
  // the first key's entry.
  for (int i = 1; i < 6; ++i) ASSERT_EQ(h.Get(keys[i].exponent, keys[i].modulus, &keys[i].record), kCrtUseCrt);
  // Without this replacement the comparison below would prove nothing, since the entry would still
  // hold the same operands.
  ASSERT_FALSE(h.state.cache.Find(keys[0].exponent, keys[0].modulus).hit) << "its entry was replaced";
  EXPECT_EQ(std::memcmp(&own, &snapshot, sizeof own), 0);
  const devaccess::HxNumber* slots[] = {&request.rsa.p, &request.rsa.q, &request.rsa.dp, &request.rsa.dq,
                                        &request.rsa.pinv};
  const auto* ownBegin = reinterpret_cast<const std::uint8_t*>(&own);
  for (const devaccess::HxNumber* slot : slots) {
    // Each pointer must fall inside the bytes of own; one into the cache would lie outside that
    // range even if the values there were equal.
    const auto* data = static_cast<const std::uint8_t*>(slot->data);
    EXPECT_TRUE(data >= ownBegin && data < ownBegin + sizeof own) << "the slot points at the request's own copy";
  }
}

}  // namespace
}  // namespace hx::offload::testing
