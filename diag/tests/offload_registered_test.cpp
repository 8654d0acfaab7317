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

using ::testing::MatchesRegex;
using hx::testing::TestDaemon;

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
    ASSERT_TRUE(platform::RegSetValue(platform::Hive::LocalMachine, capi::kOffloadRegistryKey,
                                      capi::kExpoOffloadValueName,
                                      platform::RegValue::String(std::string(capi::kHxmodexLibraryName))));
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
    ASSERT_TRUE(capi::ExpoOffload::ForProcess().bound()) << capi::ExpoOffload::ForProcess().refusal();

    h.diag().m_capiEncryptions = 40;
    h.diag().m_capiThreads = 4;
    const std::size_t start = h.diag().logLines().size();
    const unsigned long before = KeyOps();
    EXPECT_TRUE(RunCapiThroughputTest(h.diag())) << "on " << on;
    const auto lines = h.LogFrom(start);
    ASSERT_FALSE(lines.empty());
    EXPECT_THAT(lines.back(), MatchesRegex("40 encryptions in [0-9]+\\.[0-9]{6} secs \\([0-9]+ encrypt/sec\\)"));
    if (on) {
      EXPECT_GE(KeyOps() - before, 40u) << "every decryption at least went to the board";
    } else {
      EXPECT_EQ(KeyOps(), before) << "switched off: everything in software";
    }
  }
}

// A private-key answer is checked before it is taken; a public-key one cannot be, so
// the public-key switch is turned off here (command 1062), as the key test does.
TEST(RegisteredOffload, WrongPrivateKeyAnswersFromTheBoardNeverChangeTheResults) {
  TestDaemon& daemon = RegisteredOffloadEnvironment::daemon();
  SheetHarness h;  // switched on at start
  h.diag().m_publicKeyOffload = false;
  EXPECT_EQ(ApplyPublicKeyOffloadSetting(h.diag()).hwAccelPublicKey, false);
  daemon.Command({"inject", "1", "corrupt"});
  const unsigned long before = KeyOps();
  h.diag().m_capiEncryptions = 12;
  h.diag().m_capiThreads = 3;
  EXPECT_TRUE(RunCapiThroughputTest(h.diag())) << ::testing::PrintToString(h.diag().logLines());
  daemon.Command({"inject", "1", "clear"});
  EXPECT_GT(KeyOps(), before) << "the board was asked";
}

TEST(RegisteredOffload, KeyTestSendsItsPrivateKeyOperationsToTheBoard) {
  SheetHarness h;
  h.ShowThroughput();
  h.Fill(ThroughputTest::Key, "1024", 3, {0, 0, 5, 0});
  const unsigned long before = KeyOps();
  h.Click(ThroughputTest::Key);
  ASSERT_TRUE(h.throughput().running(ThroughputTest::Key));
  h.TickUntilCounted(ThroughputTest::Key);
  h.Click(ThroughputTest::Key);
  const ThroughputTestValues& v = h.values(ThroughputTest::Key);
  EXPECT_GT(v.operations, 0u);
  EXPECT_EQ(v.errors, 0u);
  EXPECT_GE(KeyOps() - before, v.operations - 3) << "each finished cycle decrypted on the board";
}

}  // namespace
}  // namespace hx::diag::testing
