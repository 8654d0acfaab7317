// The offload engine on the emulated board (hxboardd): derivations, cache hits
// counted at the daemon, replacement by a sixth key, injected faults, a daemon
// restart, and sixteen threads with eight keys.
#include <gtest/gtest.h>

#include <mutex>
#include <random>
#include <thread>

#include "bn_reference.hpp"
#include "library_board.hpp"
#include "offload_engine.hpp"
#include "rsa_test_keys.hpp"
#include "test_daemon.hpp"

namespace hx::offload::testing {
namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::size_t kKeyOps = 4;  // counter index in the daemon's statistics
// Both indices go through at(), which throws when the statistics hold no such entry.
constexpr std::size_t kKeyErrs = 6;

const char kOneBoard[] = R"([[board]]
type = 0x0600
bus = 2
device = 11
)";

// The record points into the heap buffers of p and q. Moving a CallKey, as a growing vector does,
// keeps those buffers and so the pointers; a copy would still point into the original. The
// RsaTestKey is only borrowed and must outlive this.
struct CallKey {
  const RsaTestKey* key;
  Bytes modulus, d, e, p, q;
  HxOffloadPrivateKey record;
};

// Either private exponent gives the same results, so lambda only selects which one the engine has
// to recognise. The bytes 01 00 01 are 65537 in either byte order. Each prime gets half the
// modulus length: 64 bytes each for a 128-byte modulus.
CallKey MakeCallKey(const RsaTestKey& key, bool lambda = true) {
  CallKey k{&key,
            key.Modulus(),
            key.Exponent(lambda ? key.dLambda.get() : key.dPhi.get()),
            Bytes{0x01, 0x00, 0x01},
            LeBytes(key.p.get(), key.modulusBytes / 2),
            LeBytes(key.q.get(), key.modulusBytes / 2),
            {}};
  // Filled in last because the pointers and sizes come from the vectors that k already holds.
  k.record = {HX_OFFLOAD_PRIVATE_KEY_VERSION, static_cast<std::uint32_t>(k.p.size()),
              static_cast<std::uint32_t>(k.q.size()), k.p.data(), k.q.data()};
  return k;
}

// A private daemon and an engine on its board.
class BoardHarness {
 public:
  // The daemon is declared before the engine, so it is up first and goes down last. The callback
  // uses debug and mutex_, which are constructed after the engine, so it must not run while the
  // engine is being constructed.
  explicit BoardHarness(bool xpOrLater, const std::string& config = {})
      : daemon(config), engine(std::make_unique<LibraryBoardSource>(), xpOrLater, [this](std::string_view text) {
          const std::lock_guard guard(mutex_);
          debug.emplace_back(text);
        }) {}

  // Calls with key k and a random base; true when the call succeeded and the result
  // is right (a success with a wrong result fails the test).
  bool Call(const CallKey& k, const Bytes& exponent, bool withRecord = true) {
    const Bytes base = k.key->RandomBase();
    // The 0xAB fill makes a call that reports success without writing its output fail the
    // comparison below.
    Bytes result(k.modulus.size(), 0xAB);
    const int answer = engine.OffloadModExpo(base.data(), exponent.data(), static_cast<std::uint32_t>(exponent.size()),
                                             k.modulus.data(), static_cast<std::uint32_t>(k.modulus.size()),
                                             result.data(), withRecord ? &k.record : nullptr);
    if (answer != 1) return false;
    // EXPECT rather than ASSERT, since ASSERT cannot be used in a function returning bool. A
    // mismatch marks the test failed, yet Call still returns true.
    EXPECT_EQ(result, k.key->PowMod(base, FromLeBytes(exponent).get()));
    return true;
  }

  // A running total, so tests take the difference of two readings around the calls they measure.
  unsigned long KeyOps() const { return daemon.Stats().at(kKeyOps); }

  hx::testing::TestDaemon daemon;
  OffloadEngine engine;
  std::vector<std::string> debug;

 private:
  std::mutex mutex_;
};

struct DerivationCase {
  int bits;
  bool xpOrLater;
  bool lambda;
};

class BoardDerivationTest : public ::testing::TestWithParam<DerivationCase> {};

TEST_P(BoardDerivationTest, DerivesOnceThenHitsTheCacheWithOneKeyRequest) {
  const DerivationCase c = GetParam();
  const CallKey k = MakeCallKey(SharedRsaKey(c.bits), c.lambda);
  BoardHarness h(c.xpOrLater);
  unsigned long before = h.KeyOps();
  ASSERT_TRUE(h.Call(k, k.d));
  const unsigned long derivation = h.KeyOps() - before;
  // More than one request means that work beyond the key request itself was done on the first
  // call.
  EXPECT_GT(derivation, 1u);
  for (int i = 0; i < 3; ++i) {
    before = h.KeyOps();
    ASSERT_TRUE(h.Call(k, k.d));
    EXPECT_EQ(h.KeyOps() - before, 1u) << "a cache hit costs the key request only";
  }
  EXPECT_TRUE(h.debug.empty());
}

// The generated names must be unique: the two 1024-bit cases become 1024Win2000Lambda and
// 1024XpLambda.
INSTANTIATE_TEST_SUITE_P(Keys, BoardDerivationTest,
                         ::testing::Values(DerivationCase{512, false, false}, DerivationCase{1024, false, true},
                                           DerivationCase{1024, true, true}, DerivationCase{2048, true, false}),
                         [](const auto& test) {
                           return std::to_string(test.param.bits) + (test.param.xpOrLater ? "Xp" : "Win2000") +
                                  (test.param.lambda ? "Lambda" : "Phi");
                         });

TEST(OffloadOnBoard, PlainFormsCostOneKeyRequest) {
  const CallKey k = MakeCallKey(SharedRsaKey(1024));
  BoardHarness h(true);
  const unsigned long before = h.KeyOps();
  EXPECT_TRUE(h.Call(k, k.e));                        // public exponent
  EXPECT_TRUE(h.Call(k, k.d, /*withRecord=*/false));  // XP without the primes
  EXPECT_EQ(h.KeyOps() - before, 2u);
}

TEST(OffloadOnBoard, ASixthKeyReplacesTheFirst) {
  std::vector<CallKey> keys;
  for (int i = 0; i < 6; ++i) keys.push_back(MakeCallKey(SharedRsaKey(512, i)));
  BoardHarness h(true);
  for (const CallKey& k : keys) ASSERT_TRUE(h.Call(k, k.d));
  // The five later keys are checked before the first, because deriving the first again puts it
  // back in the cache and may push one of them out.
  for (int i = 1; i < 6; ++i) {
    const unsigned long before = h.KeyOps();
    ASSERT_TRUE(h.Call(keys[i], keys[i].d));
    EXPECT_EQ(h.KeyOps() - before, 1u) << "key " << i + 1 << " is resident";
  }
  const unsigned long before = h.KeyOps();
  ASSERT_TRUE(h.Call(keys[0], keys[0].d));
  EXPECT_GT(h.KeyOps() - before, 1u) << "the first key was replaced and derived again";
}

TEST(OffloadOnBoard, InjectedFailuresReturnFalseAndAreNotRemembered) {
  const CallKey k = MakeCallKey(SharedRsaKey(512));
  BoardHarness h(false, kOneBoard);
  ASSERT_EQ(h.daemon.Ctl({"inject", "1", "fail-result", "1"}).status, 0);
  EXPECT_FALSE(h.Call(k, k.e));  // the key request fails
  EXPECT_TRUE(h.Call(k, k.e));

  ASSERT_EQ(h.daemon.Ctl({"inject", "1", "fail-result", "1"}).status, 0);
  EXPECT_FALSE(h.Call(k, k.d));  // the derivation's first multiplication fails
  // Comparing the whole list also proves that the earlier failure with the public exponent logged
  // nothing.
  EXPECT_EQ(h.debug,
            std::vector<std::string>{"Hxmodexp:  Error occurred in GetCrtParams.  modexp computation failed\n"});
  // The same call now succeeds, so the failed derivation left no entry that blocks a new attempt.
  EXPECT_TRUE(h.Call(k, k.d));
  EXPECT_GE(h.daemon.Stats().at(kKeyErrs), 2u);
}

TEST(OffloadOnBoard, AfterADaemonRestartTheDeviceIsOpenedAgain) {
  const CallKey k = MakeCallKey(SharedRsaKey(512));
  BoardHarness h(true);
  ASSERT_TRUE(h.Call(k, k.d));
  h.daemon.Stop();
  // With the daemon gone the call has to report failure; the same engine object must then recover
  // without being rebuilt.
  EXPECT_FALSE(h.Call(k, k.d));
  h.daemon.Start();
  EXPECT_TRUE(h.Call(k, k.d));
}

TEST(OffloadOnBoard, SixteenThreadsWithEightKeysGetOnlyCorrectResults) {
  std::vector<CallKey> keys;
  // Even indices use the lambda exponent and odd ones the phi exponent, so both forms are in
  // flight together.
  for (int i = 0; i < 8; ++i) keys.push_back(MakeCallKey(SharedRsaKey(512, i), i % 2 == 0));
  // Before XP every miss factors the modulus (thousands of board requests), so that
  // run makes fewer calls; both replace entries while other requests are in flight.
  for (const auto& [xp, callsPerThread] : {std::pair{true, 8}, std::pair{false, 2}}) {
    // A new harness for each run starts it with an empty cache and an empty debug list.
    BoardHarness h(xp);
    std::atomic<int> succeeded{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 16; ++t) {
      // t is copied because the loop changes it while threads run; the rest is shared by reference
      // and stays alive until the join.
      threads.emplace_back([&, t] {
        // A fixed seed per thread repeats its choice of keys from run to run, though not the
        // interleaving.
        std::mt19937 engine(static_cast<unsigned>(t) * 7919u);
        for (int call = 0; call < callsPerThread; ++call) {
          const CallKey& k = keys[std::uniform_int_distribution<std::size_t>(0, keys.size() - 1)(engine)];
          if (h.Call(k, k.d)) ++succeeded;  // a wrong result fails inside Call
        }
      });
    }
    for (std::thread& thread : threads) thread.join();
    // Every call must succeed: 16 * 8 = 128 in the XP run and 16 * 2 = 32 before XP.
    EXPECT_EQ(succeeded, 16 * callsPerThread) << (xp ? "xp" : "pre-xp");
    // Reading debug without the lock is fine here since all callers have been joined. The
    // condition keeps front() from being called on an empty list.
    EXPECT_TRUE(h.debug.empty()) << (h.debug.empty() ? "" : h.debug.front());
  }
}

}  // namespace
}  // namespace hx::offload::testing
