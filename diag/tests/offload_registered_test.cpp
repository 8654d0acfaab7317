// Command 1053 and the key test with the offload registered before the process's
// first CryptoAPI call, against a private hxboardd with one board: the switches
// decide whether the exponentiations reach the board (its key-operation counter moves
// only when on), never what the results are.
#include <memory>

#include "diag_test_support.hpp"
#include "hx/diag/capi_throughput_test.hpp"
#include "throughput_test_support.hpp"

namespace hx::diag::testing {
namespace {

using hx::testing::TestDaemon;
using ::testing::MatchesRegex;

// Everything the process has before its first CryptoAPI call.
struct Setting {
  hx::testing::TestRegistry registry;
  hx::platform::testing::ScopedEnv libraries{"HX_LIB_DIR", HX_TEST_OFFLOAD_DIR};
  hx::platform::testing::ScopedEnv os{"HX_OS_VERSION", std::nullopt};
  TestDaemon daemon{kOneHx610};
  capi::testing::PrivateDataHome dataHome;
};

class RegisteredOffloadEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    setting_ = std::make_unique<Setting>();
    ASSERT_TRUE(platform::RegSetValue(platform::Hive::LocalMachine, offload_binding::kOffloadRegistryKey,
                                      offload_binding::kExpoOffloadValueName,
                                      platform::RegValue::String(std::string(offload_binding::kHxmodexLibraryName))));
  }
  void TearDown() override { setting_.reset(); }
  static TestDaemon& daemon() { return setting_->daemon; }

 private:
  static inline std::unique_ptr<Setting> setting_;
};

[[maybe_unused]] ::testing::Environment* const gEnvironment =
    ::testing::AddGlobalTestEnvironment(new RegisteredOffloadEnvironment);

unsigned long KeyOps() { return capi::testing::KeyOps(RegisteredOffloadEnvironment::daemon()); }

TEST(RegisteredOffload, CapiThroughputReachesTheBoardOnlyWhenSwitchedOn) {
  for (bool on : {true, false, true}) {
    SheetHarness h;
    ASSERT_TRUE(h.sheet.offloadModule) << h.sheet.offloadLoadError;
    h.tools().OnInitDialog();
    h.toolsView.SetCapiEnableChecked(on);
    ASSERT_TRUE(h.tools().OnCapiEnable().keyOpened);
    ASSERT_TRUE(offload_binding::ExpoOffload::ForProcess().bound())
        << offload_binding::ExpoOffload::ForProcess().refusal();

    // A first encryption derives the new key's CRT operands on the board (hundreds of
    // operations); the count is taken after it.
    h.diag().m_capiEncryptions = 1;
    h.diag().m_capiThreads = 1;
    ASSERT_TRUE(RunCapiThroughputTest(h.diag())) << "on " << on;
    h.diag().m_capiEncryptions = 40;
    h.diag().m_capiThreads = 4;
    const std::size_t start = h.diag().logLines().size();
    const unsigned long before = KeyOps();
    EXPECT_TRUE(RunCapiThroughputTest(h.diag())) << "on " << on;
    const auto lines = h.LogFrom(start);
    ASSERT_FALSE(lines.empty());
    EXPECT_THAT(lines.back(), MatchesRegex("40 encryptions in [0-9]+\\.[0-9]{6} secs \\([0-9]+ encrypt/sec\\)"));
    if (on) {
      EXPECT_EQ(KeyOps() - before, 2 * 40u) << "each encryption and each decryption on the board";
    } else {
      EXPECT_EQ(KeyOps(), before) << "switched off: everything in software";
    }
  }
}

// A private-key answer is checked before it is taken; a public-key one cannot be, so
// the public-key switch is turned off here (command 1062), as the key test does. The
// results stay right, but each wrong answer fails the worker that got it.
TEST(RegisteredOffload, WrongPrivateKeyAnswersFromTheBoardFailTheTestButNeverChangeTheResults) {
  TestDaemon& daemon = RegisteredOffloadEnvironment::daemon();
  SheetHarness h;  // switched on at start
  h.diag().m_publicKeyOffload = false;
  EXPECT_EQ(ApplyPublicKeyOffloadSetting(h.diag()).hwAccelPublicKey, false);
  h.diag().m_capiEncryptions = 3;
  h.diag().m_capiThreads = 3;
  const struct {
    const char* when;
    int warmUp;  // encryptions before the fault: the key's CRT operands derived and cached
  } cases[] = {{"wrong CRT operands", 0}, {"wrong results", 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.when);
    h.diag().m_capiTestKey.Ensure(512, h.diag());  // a new key: the next test makes a 1024-bit one
    if (c.warmUp > 0) {
      h.diag().m_capiEncryptions = 1;
      ASSERT_TRUE(RunCapiThroughputTest(h.diag()));
      h.diag().m_capiEncryptions = 3;
    }
    daemon.Command({"inject", "1", "corrupt"});
    const std::size_t start = h.diag().logLines().size();
    const unsigned long before = KeyOps();
    EXPECT_FALSE(RunCapiThroughputTest(h.diag()));
    daemon.Command({"inject", "1", "clear"});
    EXPECT_THAT(h.LogFrom(start), ::testing::ElementsAre("Error code 20000002 returned from thread",
                                                         "Error code 20000002 returned from thread",
                                                         "Error code 20000002 returned from thread"))
        << "not 20000001: the data compared";
    EXPECT_GT(KeyOps(), before) << "the board was asked";
  }
}

TEST(RegisteredOffload, KeyTestSendsItsPrivateKeyOperationsToTheBoard) {
  SheetHarness h;
  h.ShowThroughput();
  h.Fill(ThroughputTest::Key, "1024", 3, {0, 0, 5, 0});
  // A first run derives the key's CRT operands on the board; the second is counted.
  h.Click(ThroughputTest::Key);
  h.TickUntilCounted(ThroughputTest::Key);
  h.Click(ThroughputTest::Key);
  h.Fill(ThroughputTest::Key, "1024", 3, {0, 0, 5, 0});
  const unsigned long before = KeyOps();
  h.Click(ThroughputTest::Key);
  ASSERT_TRUE(h.throughput().running(ThroughputTest::Key));
  // (The fields show the first run's totals until the first tick.)
  for (int i = 0; i < 200; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    h.Tick();
    if (h.values(ThroughputTest::Key).operations >= 30) break;
  }
  h.Click(ThroughputTest::Key);
  const ThroughputTestValues& v = h.values(ThroughputTest::Key);
  EXPECT_GE(v.operations, 30u);
  EXPECT_EQ(v.errors, 0u);
  // Each operation is counted before its cycle: the three last may not have finished.
  EXPECT_GE(KeyOps() - before + 3, v.operations) << "each finished cycle decrypted on the board";
}

}  // namespace
}  // namespace hx::diag::testing
