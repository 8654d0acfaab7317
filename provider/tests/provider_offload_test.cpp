// How the provider uses the board: the offload switches from its openssl.cnf section,
// software when the board declines, is gone or answers wrongly. Every signature,
// whoever computed it, verifies with OpenSSL alone.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <openssl/rsa.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "provider_test_support.hpp"

namespace hx::provider::testing {
namespace {

// PSS salts are random, so two signatures of the same data differ; the tests verify signatures
// instead of comparing bytes.
const SignatureScheme kPss{"PSS SHA-256", "SHA256", RSA_PKCS1_PSS_PADDING, RSA_PSS_SALTLEN_DIGEST};

// Switches(true, false) gives "EnableHWAccel = 1", a line break and "EnableHWAccelPublicKey = 0";
// OpensslConfig adds the final line break.
std::string Switches(bool hwAccel, bool hwAccelPublicKey) {
  return std::string("EnableHWAccel = ") + (hwAccel ? "1" : "0") +
         "\nEnableHWAccelPublicKey = " + (hwAccelPublicKey ? "1" : "0");
}

class ProviderOffloadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(ctx_.loaded());
    key_ = ReadPrivateKeyPem(ctx_.get(), PrivateKeyPem(SharedRsaKey()));
    ASSERT_TRUE(key_);
    // With the CRT operands held before a test starts, one signature is one board request.
    // Otherwise the first signature could add the whole derivation to the test's counts.
    ASSERT_TRUE(HoldCrtOperands([this] { return SignsCorrectly(ctx_.get(), key_.get()); }));
  }
  // The switches are the process's: each test leaves them on.
  void TearDown() override { EXPECT_TRUE(HelixorLibCtx(Switches(true, true)).loaded()); }

  // Signs with the key read in `libctx` (the context must outlive every key used in it).
  bool SignsCorrectly(OSSL_LIB_CTX* libctx, EVP_PKEY* key) const {
    const Bytes signature = DigestSign(libctx, key, kPss, data_);
    // The check runs in the default library context with the original key, so it costs no board
    // request and the counts show the signature alone.
    return !signature.empty() && DigestVerify(nullptr, SharedRsaKey(), kPss, data_, signature);
  }

  // Declared before key_, so that it is destroyed after the key that was read in it.
  HelixorLibCtx ctx_;
  PkeyPtr key_;
  const Bytes data_ = PatternBytes(300);
};

TEST_F(ProviderOffloadTest, TheSwitchesOfTheProvidersSectionDecideWhatTheBoardComputes) {
  struct Case {
    bool hwAccel;
    bool hwAccelPublicKey;
    unsigned long signRequests;
    unsigned long verifyRequests;
  };
  // The public-key switch has effect only while EnableHWAccel is on: {false, true} expects no
  // request for either operation.
  const Case cases[] = {{true, true, 1, 1}, {true, false, 1, 0}, {false, true, 0, 0}, {false, false, 0, 0}};
  // Made by OpenSSL alone, so the verification below is tested apart from the provider's own
  // signing.
  const Bytes signature = DigestSign(nullptr, SharedRsaKey(), kPss, data_);
  for (const Case& c : cases) {
    SCOPED_TRACE(Switches(c.hwAccel, c.hwAccelPublicKey));
    const HelixorLibCtx configured(Switches(c.hwAccel, c.hwAccelPublicKey));
    ASSERT_TRUE(configured.loaded());
    // The same key read into a new context. The single request expected for signing relies on the
    // operands held since SetUp serving this copy too.
    const PkeyPtr key = ReadPrivateKeyPem(configured.get(), PrivateKeyPem(SharedRsaKey()));
    unsigned long before = KeyOps();
    EXPECT_TRUE(SignsCorrectly(configured.get(), key.get()));
    EXPECT_EQ(KeyOps() - before, c.signRequests);
    before = KeyOps();
    EXPECT_TRUE(DigestVerify(configured.get(), key.get(), kPss, data_, signature));
    EXPECT_EQ(KeyOps() - before, c.verifyRequests);
  }
}

// A key's own CRT numbers go to the board in one key request, from a fresh key's
// first signature on and for every modulus the driver takes: nothing is derived
// first. Each signature verifies with OpenSSL alone.
TEST_F(ProviderOffloadTest, EachSignatureOfAFreshKeyIsOneBoardRequestForEveryModulusUpTo4096Bits) {
  for (const int bits : {1000, 1032, 2048, 3072, 4096}) {
    SCOPED_TRACE(bits);
    const PkeyPtr reference = GenerateRsaKey(bits);
    ASSERT_TRUE(reference);
    const PkeyPtr key = ReadPrivateKeyPem(ctx_.get(), PrivateKeyPem(reference.get()));
    ASSERT_TRUE(key);
    for (int i = 0; i < 2; ++i) {
      const unsigned long before = KeyOps();
      const Bytes signature = DigestSign(ctx_.get(), key.get(), kPss, data_);
      EXPECT_TRUE(DigestVerify(nullptr, reference.get(), kPss, data_, signature)) << "signature " << i;
      EXPECT_EQ(KeyOps() - before, 1u) << "signature " << i;
    }
  }
}

// More keys than the offload library's derivation cache holds (and than a thread keeps
// of public keys), signed and verified in turn in one process: every signature and
// verification is computed on the board, one request each, each with its own key.
TEST_F(ProviderOffloadTest, SixKeysSignedAndVerifiedInTurnAreOneBoardRequestEach) {
  constexpr int kKeys = 6;
  std::vector<PkeyPtr> references, keys;
  for (int i = 0; i < kKeys; ++i) {
    references.push_back(GenerateRsaKey(2048));
    keys.push_back(ReadPrivateKeyPem(ctx_.get(), PrivateKeyPem(references.back().get())));
    ASSERT_TRUE(keys.back());
  }
  for (int round = 0; round < 3; ++round) {
    for (int i = 0; i < kKeys; ++i) {
      SCOPED_TRACE(::testing::Message() << "round " << round << ", key " << i);
      const unsigned long before = KeyOps();
      const Bytes signature = DigestSign(ctx_.get(), keys[i].get(), kPss, data_);
      EXPECT_TRUE(DigestVerify(nullptr, references[i].get(), kPss, data_, signature));
      EXPECT_EQ(KeyOps() - before, 1u);
      const unsigned long verified = KeyOps();
      EXPECT_TRUE(DigestVerify(ctx_.get(), keys[i].get(), kPss, data_, signature));
      EXPECT_EQ(KeyOps() - verified, 1u);
      // (OpenSSL refuses it before any exponentiation when it is above that key's n.)
      EXPECT_FALSE(DigestVerify(ctx_.get(), keys[(i + 1) % kKeys].get(), kPss, data_, signature)) << "another key";
    }
  }
}

TEST_F(ProviderOffloadTest, ASwitchThatIsNotYesOrNoStopsTheProviderLoading) {
  // An empty value is refused like a wrong word or number; it does not fall back to a default.
  for (const char* setting : {"EnableHWAccel = maybe", "EnableHWAccelPublicKey = 2", "EnableHWAccel = "}) {
    SCOPED_TRACE(setting);
    EXPECT_FALSE(HelixorLibCtx(setting).loaded());
  }
  EXPECT_TRUE(HelixorLibCtx("EnableHWAccel = yes\nEnableHWAccelPublicKey = On").loaded());
}

// A board answer that does not raise back to the base is never used: a wrong CRT
// result would give the key away.
TEST_F(ProviderOffloadTest, WrongBoardAnswersAreNotUsed) {
  hx::testing::TestDaemon& daemon = OffloadEnvironment::Get().daemon();
  const PkeyPtr reference4096 = GenerateRsaKey(4096);
  const PkeyPtr key4096 = ReadPrivateKeyPem(ctx_.get(), PrivateKeyPem(reference4096.get()));
  ASSERT_TRUE(key4096);
  const std::pair<EVP_PKEY*, EVP_PKEY*> keys[] = {{key_.get(), SharedRsaKey()}, {key4096.get(), reference4096.get()}};
  for (const auto& [key, reference] : keys) {
    SCOPED_TRACE(EVP_PKEY_get_bits(reference));
    auto signsCorrectly = [&] {
      const Bytes signature = DigestSign(ctx_.get(), key, kPss, data_);
      return !signature.empty() && DigestVerify(nullptr, reference, kPss, data_, signature);
    };
    daemon.Command({"inject", "1", "corrupt", "3"});
    for (int i = 0; i < 3; ++i) {
      const unsigned long before = KeyOps();
      EXPECT_TRUE(signsCorrectly());
      EXPECT_EQ(KeyOps() - before, 1u) << "the board answered, wrongly";
    }
    daemon.Command({"inject", "1", "clear"});
    const unsigned long before = KeyOps();
    EXPECT_TRUE(signsCorrectly());
    EXPECT_EQ(KeyOps() - before, 1u);
  }
}

TEST_F(ProviderOffloadTest, WithoutTheBoardOpenSslComputesUntilItIsBack) {
  hx::testing::TestDaemon& daemon = OffloadEnvironment::Get().daemon();
  const CipherScheme pkcs1{"PKCS1", RSA_PKCS1_PADDING};
  const Bytes message = PatternBytes(48);
  for (const bool killed : {false, true}) {
    SCOPED_TRACE(killed ? "hxboardd killed" : "hxboardd stopped");
    killed ? daemon.Kill() : daemon.Stop();
    // No counts are read in this loop, because KeyOps takes them from the daemon, which is down.
    for (int i = 0; i < 3; ++i) {
      EXPECT_TRUE(SignsCorrectly(ctx_.get(), key_.get()));
      // OpenSSL alone encrypts, so only the decryption goes through the provider. A failed
      // decryption is nullopt, which does not equal the message.
      EXPECT_EQ(Decrypt(ctx_.get(), key_.get(), pkcs1, Encrypt(nullptr, SharedRsaKey(), pkcs1, message)), message);
    }
    daemon.Start();
    EXPECT_TRUE(SignsCorrectly(ctx_.get(), key_.get()));
    // The counter starts from zero in the new process, so its value is compared directly, not as a
    // difference.
    EXPECT_EQ(KeyOps(), 1u) << "a new daemon's first request; the key's CRT operands are still cached";
  }
}

// With the default call deadline (5 s), a driver stopped under a signing server costs
// a signature milliseconds: the call in flight waits its patience (a few times the
// board's recent answers, at least 50 ms), then OpenSSL computes, and the board is
// left alone, one probe at a time, until it answers again. Every signature verifies
// with OpenSSL alone. The bound is that patience from the warm-up's own timings,
// three times over, with room for a crowded machine's scheduling.
TEST_F(ProviderOffloadTest, AStoppedDriverCostsSignaturesMillisecondsAndTheBoardIsUsedAgainAfter) {
  using Clock = std::chrono::steady_clock;
  auto timedSign = [this] {
    const auto start = Clock::now();
    const bool signedCorrectly = SignsCorrectly(ctx_.get(), key_.get());
    return std::pair{signedCorrectly, Clock::now() - start};
  };
  Clock::duration longest{0};
  for (int i = 0; i < 16; ++i) longest = std::max(longest, timedSign().second);
  const Clock::duration bound =
      3 * std::max<Clock::duration>(std::chrono::milliseconds(50), 4 * longest) + std::chrono::milliseconds(150);
  auto ms = [](Clock::duration d) { return std::chrono::duration_cast<std::chrono::milliseconds>(d).count(); };

  hx::testing::TestDaemon& daemon = OffloadEnvironment::Get().daemon();
  daemon.Pause();
  std::atomic<int> wrong{0};
  std::atomic<std::int64_t> slowest{0};
  std::vector<std::thread> servers;
  for (int t = 0; t < 4; ++t) {
    servers.emplace_back([&] {
      for (int i = 0; i < 10; ++i) {
        const auto [signedCorrectly, took] = timedSign();
        if (!signedCorrectly) ++wrong;
        std::int64_t seen = slowest.load();
        while (took.count() > seen && !slowest.compare_exchange_weak(seen, took.count())) {
        }
      }
    });
  }
  for (std::thread& server : servers) server.join();
  daemon.Resume();
  EXPECT_EQ(wrong, 0) << "signatures that do not verify";
  EXPECT_LT(Clock::duration(slowest.load()), bound)
      << "the slowest signature took " << ms(Clock::duration(slowest.load())) << " ms";

  // The driver answers the probes it was sent meanwhile; then one signature is one
  // board request again.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  bool backOnTheBoard = false;
  for (const auto until = Clock::now() + std::chrono::seconds(3); !backOnTheBoard && Clock::now() < until;) {
    const unsigned long before = KeyOps();
    EXPECT_TRUE(SignsCorrectly(ctx_.get(), key_.get()));
    backOnTheBoard = KeyOps() - before == 1;
  }
  EXPECT_TRUE(backOnTheBoard) << "the signatures do not reach the board again";
}

// A stopped driver is told once on stderr, however many signatures OpenSSL computes
// meanwhile, and its return once when the board computes again (at the operation
// after the one that found it so).
TEST_F(ProviderOffloadTest, AStoppedDriverAndItsReturnAreToldOnceEach) {
  hx::testing::TestDaemon& daemon = OffloadEnvironment::Get().daemon();
  ::testing::internal::CaptureStderr();
  daemon.Pause();
  for (int i = 0; i < 8; ++i) EXPECT_TRUE(SignsCorrectly(ctx_.get(), key_.get()));
  daemon.Resume();
  // The driver answers the requests it was sent meanwhile first (counted, not used).
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  bool backOnTheBoard = false;
  for (const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
       !backOnTheBoard && std::chrono::steady_clock::now() < until;) {
    const unsigned long before = KeyOps();
    EXPECT_TRUE(SignsCorrectly(ctx_.get(), key_.get()));
    backOnTheBoard = KeyOps() - before == 1;
  }
  for (int i = 0; i < 4; ++i) EXPECT_TRUE(SignsCorrectly(ctx_.get(), key_.get()));
  const std::string told = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(backOnTheBoard);
  auto count = [&told](const std::string& what) {
    std::size_t n = 0;
    for (std::size_t at = told.find(what); at != std::string::npos; at = told.find(what, at + 1)) ++n;
    return n;
  };
  EXPECT_EQ(count("helixor provider: the board is not used (the driver at "), 1u) << told;
  EXPECT_EQ(count(" is not answering): OpenSSL computes instead\n"), 1u) << told;
  EXPECT_EQ(count("helixor provider: the board is in use again\n"), 1u) << told;
}

}  // namespace
}  // namespace hx::provider::testing
