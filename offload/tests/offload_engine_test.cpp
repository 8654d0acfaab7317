// OffloadModExpo's behaviour on a software board: refusals, the switches, the choice
// between the plain and the CRT form, one key request per call, failures, faults,
// and requests in flight while other threads' derivations replace their entries.
#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <random>
#include <thread>

#include "bn_reference.hpp"
#include "fake_board.hpp"
#include "offload_engine.hpp"
#include "rsa_test_keys.hpp"

namespace hx::offload::testing {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Reply = FakeBoard::Reply;

// An engine on a software board, with its debug texts.
class EngineHarness {
 public:
  // The engine takes ownership of the source, so a raw pointer is kept first to let tests switch
  // the device off and count acquires. It is valid only while the engine lives.
  explicit EngineHarness(bool xpOrLater) {
    auto owned = std::make_unique<FakeBoardSource>(board);
    source = owned.get();
    // The lock covers threads that report at the same time. Tests read debug without it, once
    // their calls have returned.
    engine = std::make_unique<OffloadEngine>(std::move(owned), xpOrLater, [this](std::string_view text) {
      const std::lock_guard guard(mutex_);
      debug.emplace_back(text);
    });
  }

  // Returns the engine's raw answer, so a test can tell 1 from 0 and inspect the result itself.
  // The result must already have the modulus's length, because only its data pointer is passed on.
  int Call(const Bytes& base, const Bytes& exponent, const Bytes& modulus, Bytes& result,
           const HxOffloadPrivateKey* record = nullptr) {
    return engine->OffloadModExpo(base.data(), exponent.data(), static_cast<std::uint32_t>(exponent.size()),
                                  modulus.data(), static_cast<std::uint32_t>(modulus.size()), result.data(), record);
  }

  // Shared with the source, so the harness can read the counters and set the hooks while the
  // engine uses the board. The initializer runs before the constructor body, which needs the
  // board.
  std::shared_ptr<FakeBoard> board = std::make_shared<FakeBoard>();
  FakeBoardSource* source = nullptr;
  std::unique_ptr<OffloadEngine> engine;
  std::vector<std::string> debug;

 private:
  std::mutex mutex_;
};

// A key with everything a call needs.
struct CallKey {
  // Borrowed from the shared keys, which live until the process ends.
  const RsaTestKey* key;
  Bytes modulus, d, e, p, q;
  HxOffloadPrivateKey record;
};

// The record points into the buffers of p and q, so it is set last and stays valid when the key is
// moved, not when it is copied.
CallKey MakeCallKey(const RsaTestKey& key) {
  CallKey k{&key,
            key.Modulus(),
            key.Exponent(key.dLambda.get()),
            LeBytes(key.e.get()),
            LeBytes(key.p.get(), key.modulusBytes / 2),
            LeBytes(key.q.get(), key.modulusBytes / 2),
            {}};
  k.e.resize(3);  // 65537 in 3 bytes, as the provider passes a public exponent
  k.record = {HX_OFFLOAD_PRIVATE_KEY_VERSION, static_cast<std::uint32_t>(k.p.size()),
              static_cast<std::uint32_t>(k.q.size()), k.p.data(), k.q.data()};
  return k;
}

// The reference value comes from OpenSSL and involves neither the board nor the cache.
Bytes Expected(const CallKey& k, const Bytes& base, const Bytes& exponent) {
  return k.key->PowMod(base, FromLeBytes(exponent).get());
}

// --- choice of form ------------------------------------------------------------------

enum class Form { kRefused, kPlain, kCrt };

// One row holds the inputs of a single call and what must be seen afterwards: the answer, the
// opcode and whether the board did any derivation work.
struct FormCase {
  const char* name;
  bool xpOrLater;
  int exponentBytes;  // 0: the private exponent d
  bool record;        // the provider's primes passed
  bool baseByte2;     // the base's lowest byte is 2
  bool publicKeySwitch;
  Form form;
  bool derives;  // board math requests for the derivation
};

// The rows at four and five bytes mark the border: with the public key switch off, an exponent of
// four bytes is refused while one of five bytes is still computed. A base byte of 2 or a missing
// record on XP leads to the plain form, and before XP the record makes no difference.
const FormCase kFormCases[] = {
    {"PublicExponent", true, 3, false, false, true, Form::kPlain, false},
    {"PublicExponentPreXp", false, 3, false, false, true, Form::kPlain, false},
    {"PublicExponentSwitchedOff", true, 3, false, false, false, Form::kRefused, false},
    {"FourByteExponentSwitchedOff", false, 4, true, false, false, Form::kRefused, false},
    {"FiveByteExponentIsPrivate", true, 5, false, false, false, Form::kPlain, false},
    {"XpWithoutRecordPlainWhateverTheSwitch", true, 0, false, false, false, Form::kPlain, false},
    {"XpWithRecordCrt", true, 0, true, false, true, Form::kCrt, true},
    {"BaseByte2PlainWhateverTheSwitch", true, 0, true, true, false, Form::kPlain, false},
    {"BaseByte2PlainPreXp", false, 0, false, true, true, Form::kPlain, false},
    {"PreXpDerives", false, 0, false, false, true, Form::kCrt, true},
    {"PreXpIgnoresTheRecord", false, 0, true, false, true, Form::kCrt, true},
};

class FormTest : public ::testing::TestWithParam<FormCase> {};

// Every row starts with a new engine and so an empty cache; a row that expects a derivation could
// otherwise be served by an earlier entry.
TEST_P(FormTest, ChoosesTheFormAndComputesTheRightValue) {
  const FormCase& c = GetParam();
  const CallKey k = MakeCallKey(SharedRsaKey(512));
  EngineHarness h(c.xpOrLater);
  h.engine->EnableHWAccelPublicKey(c.publicKeySwitch);
  Bytes base = k.key->RandomBase();
  // RandomBase never returns a lowest byte of 2, so only the rows that ask for it get the plain
  // form for this reason.
  if (c.baseByte2) base[0] = 2;
  Bytes exponent = k.d;
  if (c.exponentBytes == 3) exponent = k.e;
  // This is still 65537, now with a zero top byte, so the row tests the length passed and not the
  // value.
  if (c.exponentBytes == 4) exponent = {0x01, 0x00, 0x01, 0x00};
  // Little-endian for 0x01df9b5713. It is unrelated to the key's d, which doesn't matter because
  // the reference is computed with the same exponent.
  if (c.exponentBytes == 5) exponent = {0x13, 0x57, 0x9b, 0xdf, 0x01};
  Bytes result(k.modulus.size(), 0xAB);
  const Bytes untouched = result;

  const int answer = h.Call(base, exponent, k.modulus, result, c.record ? &k.record : nullptr);

  EXPECT_EQ(h.board->layoutErrors, 0);
  // Derivation work is counted apart from key requests, so the check for exactly one key request
  // below holds for derived rows too.
  EXPECT_EQ(h.board->mathRequests > 0, c.derives);
  EXPECT_TRUE(h.debug.empty());
  // A refusal must come before any key request and leave every byte of the caller's buffer at
  // 0xAB.
  if (c.form == Form::kRefused) {
    EXPECT_EQ(answer, 0);
    EXPECT_EQ(h.board->keyRequests, 0);
    EXPECT_EQ(result, untouched);
    return;
  }
  ASSERT_EQ(answer, 1);
  EXPECT_EQ(h.board->keyRequests, 1);
  EXPECT_EQ(h.board->lastKeyOpcode,
            c.form == Form::kCrt ? devaccess::HX_OP_RSA_MOD_EXP_CRT : devaccess::HX_OP_RSA_MOD_EXP);
  EXPECT_EQ(result, Expected(k, base, exponent));
}

INSTANTIATE_TEST_SUITE_P(Requests, FormTest, ::testing::ValuesIn(kFormCases),
                         [](const auto& test) { return std::string(test.param.name); });

// --- refusals, switches, device, failures ---------------------------------------------

TEST(OffloadEngine, ModulusLongerThan256BytesIsRefusedWithoutTouchingTheDevice) {
  EngineHarness h(true);
  // One byte over the limit. The zero acquires below show that the length is checked before a
  // device is sought.
  const Bytes modulus(257, 0x35), base(257, 1), exponent{3, 0, 1};
  Bytes result(257);
  EXPECT_EQ(h.Call(base, exponent, modulus, result), 0);
  EXPECT_EQ(h.source->acquires, 0);

  // The other side of the border: 2048 bits are 256 bytes, the longest modulus accepted.
  const CallKey k = MakeCallKey(SharedRsaKey(2048));
  const Bytes base2048 = k.key->RandomBase();
  Bytes result2048(256);
  ASSERT_EQ(h.Call(base2048, k.d, k.modulus, result2048, &k.record), 1);
  EXPECT_EQ(result2048, Expected(k, base2048, k.d));
}

// The setters return the stored value, so 5 and -7 both come back as 1. The general switch stops
// private and public exponents alike, the other one only the public ones.
TEST(OffloadEngine, SwitchesStoreOneOrZeroAndActOnTheNextCall) {
  const CallKey k = MakeCallKey(SharedRsaKey(512));
  EngineHarness h(true);
  const Bytes base = k.key->RandomBase();
  Bytes result(k.modulus.size());
  EXPECT_EQ(h.engine->EnableHWAccel(0), 0);
  EXPECT_EQ(h.Call(base, k.d, k.modulus, result, &k.record), 0);
  EXPECT_EQ(h.Call(base, k.e, k.modulus, result), 0);
  // Switched-off calls end before the source is asked for a device.
  EXPECT_EQ(h.source->acquires, 0);
  EXPECT_EQ(h.engine->EnableHWAccel(5), 1);
  EXPECT_EQ(h.Call(base, k.e, k.modulus, result), 1);
  EXPECT_EQ(h.engine->EnableHWAccelPublicKey(-7), 1);
  // The general switch is still on here, so the refusal that follows comes from the public key
  // switch alone.
  EXPECT_EQ(h.engine->EnableHWAccelPublicKey(0), 0);
  EXPECT_EQ(h.Call(base, k.e, k.modulus, result), 0);
}

// Two failed calls make two acquires, so the lack of a device is not remembered. The same engine
// then works as soon as the source has one.
TEST(OffloadEngine, WithoutADeviceEveryCallTriesAgainUntilOneIsThere) {
  const CallKey k = MakeCallKey(SharedRsaKey(512));
  EngineHarness h(true);
  h.source->available = false;
  const Bytes base = k.key->RandomBase();
  Bytes result(k.modulus.size());
  EXPECT_EQ(h.Call(base, k.d, k.modulus, result, &k.record), 0);
  EXPECT_EQ(h.Call(base, k.d, k.modulus, result, &k.record), 0);
  EXPECT_EQ(h.source->acquires, 2);
  EXPECT_EQ(h.board->keyRequests + h.board->mathRequests, 0);
  h.source->available = true;
  ASSERT_EQ(h.Call(base, k.d, k.modulus, result, &k.record), 1);
  EXPECT_EQ(result, Expected(k, base, k.d));
}

// Covers both ways a request can fail, in the call itself and in the result it reports. Either
// must give 0 for the CRT form and for the plain form.
TEST(OffloadEngine, AFailedKeyRequestReturnsFalseAndLeavesTheResult) {
  const CallKey k = MakeCallKey(SharedRsaKey(512));
  for (const Reply reply : {Reply::kFailCall, Reply::kFailResult}) {
    EngineHarness h(true);
    // The plan governs key requests only, so the derivation in the first call still runs normally
    // and the failure strikes the final step.
    h.board->keyPlan = [reply](const HxKeyRequest&) { return reply; };
    const Bytes base = k.key->RandomBase();
    Bytes result(k.modulus.size(), 0xAB);
    EXPECT_EQ(h.Call(base, k.d, k.modulus, result, &k.record), 0);
    EXPECT_EQ(h.Call(base, k.e, k.modulus, result), 0);
    EXPECT_EQ(result, Bytes(k.modulus.size(), 0xAB));
    // Two calls make two requests, so a failed one is not retried within the call.
    EXPECT_EQ(h.board->keyRequests, 2);
  }
}

// An exception from the board must not leave OffloadModExpo. It becomes answer 0 and one debug
// text, and the next call works again.
TEST(OffloadEngine, AFaultIsCaughtReportedAndNotRemembered) {
  const CallKey k = MakeCallKey(SharedRsaKey(512));
  EngineHarness h(true);
  h.board->keyPlan = [](const HxKeyRequest&) { return Reply::kThrow; };
  const Bytes base = k.key->RandomBase();
  Bytes result(k.modulus.size());
  EXPECT_EQ(h.Call(base, k.d, k.modulus, result, &k.record), 0);
  EXPECT_EQ(h.debug, std::vector<std::string>{"Hxmodexp:  exception occurred in OffloadModExpo"});
  EXPECT_TRUE(h.engine->crtState().lock.try_lock()) << "the lock is released";
  // The successful try_lock above took the lock, so it must be given back or the next call would
  // block on it.
  h.engine->crtState().lock.unlock();
  h.board->keyPlan = [](const HxKeyRequest&) { return Reply::kCompute; };
  ASSERT_EQ(h.Call(base, k.d, k.modulus, result, &k.record), 1);
  EXPECT_EQ(result, Expected(k, base, k.d));
}

// Each call spoils one argument and keeps the others valid, so a refusal can be traced to that
// argument.
TEST(OffloadEngine, DegenerateArgumentsAreRefused) {
  const CallKey k = MakeCallKey(SharedRsaKey(512));
  EngineHarness h(true);
  const Bytes base = k.key->RandomBase();
  Bytes result(k.modulus.size());
  OffloadEngine& e = *h.engine;
  const auto expBytes = static_cast<std::uint32_t>(k.d.size());
  const auto modBytes = static_cast<std::uint32_t>(k.modulus.size());
  EXPECT_EQ(e.OffloadModExpo(base.data(), k.d.data(), expBytes, k.modulus.data(), 0, result.data(), nullptr), 0);
  EXPECT_EQ(e.OffloadModExpo(nullptr, k.d.data(), expBytes, k.modulus.data(), modBytes, result.data(), nullptr), 0);
  EXPECT_EQ(e.OffloadModExpo(base.data(), nullptr, expBytes, k.modulus.data(), modBytes, result.data(), nullptr), 0);
  EXPECT_EQ(e.OffloadModExpo(base.data(), k.d.data(), expBytes, nullptr, modBytes, result.data(), nullptr), 0);
  EXPECT_EQ(e.OffloadModExpo(base.data(), k.d.data(), expBytes, k.modulus.data(), modBytes, nullptr, nullptr), 0);
  // 0x20000000 bytes are 2^32 bits, which wraps to 0 in a 32-bit count. The buffer holds only 64
  // bytes, so the refusal has to come before the exponent is read.
  EXPECT_EQ(e.OffloadModExpo(base.data(), k.d.data(), 0x20000000u, k.modulus.data(), modBytes, result.data(), nullptr),
            0);
  EXPECT_EQ(h.board->keyRequests + h.board->mathRequests, 0);
}

// --- requests in flight ----------------------------------------------------------------

TEST(OffloadEngine, ARequestInFlightKeepsItsOperandsWhileOtherKeysReplaceItsEntry) {
  std::vector<CallKey> keys;
  for (int i = 0; i < 6; ++i) keys.push_back(MakeCallKey(SharedRsaKey(512, i)));
  EngineHarness h(true);
  // The first promise tells the test that the request has reached the board, the second lets that
  // request go on. Together they fix the order of events without sleeping.
  std::promise<void> inFlight, release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<bool> first{true};
  h.board->beforeKeyRead = [&](const HxKeyRequest&) {
    // Only the first request waits. If the later ones did too, the main thread would block in its
    // own calls and never reach the release.
    if (first.exchange(false)) {  // hold the first request before the board reads it
      inFlight.set_value();
      released.wait();
    }
  };
  const Bytes base = keys[0].key->RandomBase();
  Bytes result(keys[0].modulus.size());
  // The async policy forces a separate thread; a deferred task would not start before get(), and
  // the wait below would never end.
  auto held =
      std::async(std::launch::async, [&] { return h.Call(base, keys[0].d, keys[0].modulus, result, &keys[0].record); });
  // The other keys may start only once the held request has left the engine with its operands,
  // otherwise they might run before its entry exists.
  inFlight.get_future().wait();

  // Meanwhile five other keys take the cache, the held request's entry among it.
  for (int i = 1; i < 6; ++i) {
    const Bytes otherBase = keys[i].key->RandomBase();
    Bytes other(keys[i].modulus.size());
    ASSERT_EQ(h.Call(otherBase, keys[i].d, keys[i].modulus, other, &keys[i].record), 1);
    EXPECT_EQ(other, Expected(keys[i], otherBase, keys[i].d));
  }
  // Confirms that the entry is really gone. Without this, a right result at the end would prove
  // nothing about replaced entries.
  EXPECT_FALSE(h.engine->crtState().cache.Find(keys[0].d, keys[0].modulus).hit);

  // Only now does the board read the operands, so a right value shows that they outlived their
  // cache entry.
  release.set_value();
  ASSERT_EQ(held.get(), 1);
  EXPECT_EQ(result, Expected(keys[0], base, keys[0].d));
}

// Runs with more keys than the cache holds, once for each platform setting, so hits, derivations
// and replacements overlap.
TEST(OffloadEngine, SixteenThreadsWithEightKeysGetOnlyCorrectResults) {
  std::vector<CallKey> keys;
  for (int i = 0; i < 8; ++i) keys.push_back(MakeCallKey(SharedRsaKey(512, i)));
  for (const bool xp : {true, false}) {
    EngineHarness h(xp);
    std::atomic<int> wrong{0}, succeeded{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 16; ++t) {
      threads.emplace_back([&, t] {
        std::mt19937 engine(static_cast<unsigned>(t));
        for (int call = 0; call < 12; ++call) {
          const CallKey& k = keys[std::uniform_int_distribution<std::size_t>(0, keys.size() - 1)(engine)];
          const Bytes base = k.key->RandomBase();
          Bytes result(k.modulus.size());
          // A failed call is skipped here but not lost: the exact count of successes after the
          // join reveals it.
          if (h.Call(base, k.d, k.modulus, result, &k.record) != 1) continue;
          ++succeeded;
          if (result != Expected(k, base, k.d)) ++wrong;
        }
      });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(wrong, 0) << (xp ? "xp" : "pre-xp");
    EXPECT_EQ(succeeded, 16 * 12);
    // Derivations and replacements must not add key requests: 16 * 12 = 192 calls make exactly
    // 192.
    EXPECT_EQ(h.board->keyRequests, 16 * 12);
  }
}

}  // namespace
}  // namespace hx::offload::testing
