// The throughput tests without a board: the work split and the rate of command 1053,
// the countdown, the packet test's expected digest against OpenSSL, the throughput
// page's lists, data exchange and refusals, the CryptoAPI test key, and the offload
// registration of each page and command against a stand-in offload library.
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <fstream>

#include "hx/diag/capi_throughput_test.hpp"
#include "hx/diag/log_format.hpp"
#include "hx/diag/packet_test_constants.hpp"
#include "hx/platform/registry.hpp"
#include "hx/platform/registry_hive.hpp"
#include "throughput_test_support.hpp"

namespace hx::diag::testing {
namespace {

using hx::platform::Hive;
using hx::platform::testing::ScopedEnv;
using hx::platform::testing::TempDir;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;
using C = ThroughputControl;

// The thread count is settled first: at most 100, at most one per encryption, and at least 1 when
// there is any work. The work is then divided evenly and the remainder goes one apiece to the
// first threads. For 10 over 4 the quotient is 2 with 2 left over, hence 3, 3, 2, 2. The shares
// must add up to the requested number, and no thread gets a share of 0.
TEST(CapiThroughput, WorkSplitOverTheThreads) {
  struct Case {
    std::uint32_t n, t;
    std::vector<std::uint32_t> split;
  };
  const std::vector<Case> cases = {
      {10, 4, {3, 3, 2, 2}},
      {1000, 150, std::vector<std::uint32_t>(100, 10)},  // clipped to 100 threads
      {3, 8, {1, 1, 1}},                                 // clipped to N
      {7, 1, {7}},
      {0, 5, {}},   // no work, no thread
      {5, 0, {5}},  // work, so one thread
      {0, 0, {}},
  };
  for (const Case& c : cases) EXPECT_EQ(CapiWorkSplit(c.n, c.t), c.split) << c.n << " over " << c.t;
}

// CapiRate takes a count and milliseconds and gives whole encryptions per second: 1000 * 1000 /
// 2500 = 400. 2000 in 3 ms would be 666666.67, and the fraction is dropped.
TEST(CapiThroughput, RateAndSummary) {
  EXPECT_EQ(CapiRate(1000, 2500), 400u);
  EXPECT_EQ(CapiRate(7, 1000), 7u);
  EXPECT_EQ(CapiRate(2000, 3), 666666u) << "truncated";
  EXPECT_EQ(CapiRate(5, 0), 5000u) << "a time measured as 0 counts as the clock's millisecond";
  EXPECT_EQ(CapiRate(0, 0), 0u);
  // The product here is 4294967295000, far beyond 32 bits, so the count has to be widened before
  // it is multiplied by 1000, not after.
  EXPECT_EQ(CapiRate(0xFFFFFFFFu, 1), 0xFFFFFFFFull * 1000) << "no overflow";
  // The summary takes the time in seconds, as a floating-point value, while CapiRate works in
  // milliseconds; a caller has to convert between the two.
  EXPECT_EQ(Format(kCapiSummaryFormat, 1000u, 2.5, 400ull), "1000 encryptions in 2.500000 secs (400 encrypt/sec)");
  EXPECT_EQ(Format(kCapiSummaryFormat, 3000000000u, 0.001, 3000000000000ull),
            "3000000000 encryptions in 0.001000 secs (3000000000000 encrypt/sec)");
}

// One call takes away one second. A unit at 0 borrows from the next larger one that is not 0, and
// the units between become 59 or 23. So 2 days 5:00:00 becomes 2 days 4:59:59 with the days
// untouched, while 1 day 0:00:00 has to break up the day. A time of 0 stays 0 instead of wrapping
// round.
TEST(ThroughputTestTime, CountsDownWithBorrows) {
  struct Case {
    TestTime before, after;
  };
  const std::vector<Case> cases = {
      {{0, 0, 0, 5}, {0, 0, 0, 4}},    {{0, 0, 1, 0}, {0, 0, 0, 59}},  {{0, 1, 0, 0}, {0, 0, 59, 59}},
      {{1, 0, 0, 0}, {0, 23, 59, 59}}, {{2, 5, 0, 0}, {2, 4, 59, 59}}, {{0, 0, 0, 0}, {0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    TestTime time = c.before;
    time.CountDown();
    EXPECT_EQ(time, c.after) << c.before.ToString();
  }
  // 86399 steps from 86400 seconds must leave exactly one, which passes through each borrow of a
  // whole day. The text has the days unpadded and two digits for each other unit.
  TestTime day{1, 0, 0, 0};
  EXPECT_EQ(day.TotalSeconds(), 86400u);
  for (int i = 0; i < 86399; ++i) day.CountDown();
  EXPECT_EQ(day.ToString(), "0:00:00:01");
  // This is the longest time that the page's limits for days, hours, minutes and seconds allow:
  // 2678399 seconds.
  EXPECT_EQ((TestTime{30, 23, 59, 59}).TotalSeconds(), 30u * 86400 + 86399);
}

// The expected digest is a stored constant, so this test works it out again independently: fill
// the pattern, encrypt it with triple DES in CBC mode, then take HMAC-SHA1 over the ciphertext,
// not the plaintext. A change to the pattern, the checked size, either key or the IV makes the
// stored digest wrong and shows up here.
TEST(PacketThroughputConstants, ExpectedDigestIsOpenSslsDigestOfTheEncryptedPattern) {
  std::vector<std::uint8_t> packet(kCheckedPacketSize);
  FillPacketPattern(packet);
  EXPECT_EQ(packet[0], 0);
  EXPECT_EQ(packet[255], 255);
  EXPECT_EQ(packet[256], 0);
  EXPECT_EQ(packet[1455], 1455 % 256);

  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  ASSERT_NE(ctx, nullptr);
  // The extra 8 bytes are one cipher block of headroom, as OpenSSL may write up to a block beyond
  // the input length.
  std::vector<std::uint8_t> cipher(packet.size() + 8);
  int length = 0, tail = 0;
  ASSERT_EQ(EVP_EncryptInit_ex(ctx, EVP_des_ede3_cbc(), nullptr, kPacketCipherKey.data(), kPacketIv.data()), 1);
  // Without this call OpenSSL would append a whole padding block to a packet that already ends on
  // a block boundary, and the length check below would fail. With padding off, the packet size
  // must be a multiple of 8, or the final step reports an error.
  EVP_CIPHER_CTX_set_padding(ctx, 0);
  ASSERT_EQ(EVP_EncryptUpdate(ctx, cipher.data(), &length, packet.data(), static_cast<int>(packet.size())), 1);
  ASSERT_EQ(EVP_EncryptFinal_ex(ctx, cipher.data() + length, &tail), 1);
  EVP_CIPHER_CTX_free(ctx);
  ASSERT_EQ(length + tail, static_cast<int>(packet.size()));

  // HMAC writes the full 20 bytes whatever is compared later, so the buffer has OpenSSL's maximum
  // digest size.
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int digestLength = 0;
  ASSERT_NE(HMAC(EVP_sha1(), kPacketAuthKey.data(), static_cast<int>(kPacketAuthKey.size()), cipher.data(),
                 packet.size(), digest, &digestLength),
            nullptr);
  ASSERT_EQ(digestLength, 20u);
  // Only the leading kExpectedDigestBytes are compared. The matcher also checks the number of
  // elements, so the stored constant must have exactly that length.
  EXPECT_THAT(std::vector<std::uint8_t>(digest, digest + kExpectedDigestBytes),
              ElementsAreArray(kPacketExpectedDigest));
}

// A sheet with no board (an empty device folder), no offload library unless a test
// loads one, a private registry and a private key folder.
class ThroughputWithoutBoard : public ::testing::Test {
 protected:
  // The declaration order matters: devices_ reads the folder's path while it is being constructed,
  // so the folder has to come first. Members are destroyed in reverse, so the variable stops
  // pointing at the folder before the folder object goes.
  TempDir noDevices_;
  ScopedEnv devices_{"HX_DEVICE_DIR", noDevices_.path().string()};
  PrivateSetting setting_;
};

// The lists are filled by the first showing, not by the constructor of the page, which is why
// tests call ShowThroughput() before they choose an item.
TEST_F(ThroughputWithoutBoard, FirstShowingFillsTheListsAndShowsTheDefaults) {
  SheetHarness h;
  h.ShowThroughput();
  EXPECT_THAT(h.throughputView.ComboItems(C::PacketSize), ElementsAre("1456", "1024", "512", "256", "128", "64"));
  EXPECT_THAT(h.throughputView.ComboItems(C::KeyLength), ElementsAre("512", "1024")) << "2048 needs the main family";
  for (C control : {C::PacketThreads, C::KeyThreads}) EXPECT_EQ(h.Shown(control), "1");
  for (C control : {C::PacketDays, C::PacketSeconds, C::KeyHours, C::KeyMinutes, C::PacketOperations, C::KeyErrors}) {
    EXPECT_EQ(h.Shown(control), "0");
  }
  EXPECT_EQ(h.Shown(C::PacketSize), "") << "none selected";
  EXPECT_EQ(h.Shown(C::PacketButton), "Start Test");
  EXPECT_TRUE(h.throughputView.Enabled(C::KeyButton));
  // A second showing must not append the sizes again, which would give 12 entries.
  h.ShowThroughput();  // once only
  EXPECT_EQ(h.throughputView.ComboItems(C::PacketSize).size(), 6u);
}

TEST_F(ThroughputWithoutBoard, WindowsNt4DisablesTheKeyTest) {
  // Overrides the fixture's default version for this test, and has to be in place before the sheet
  // is made and shown.
  ScopedEnv nt4("HX_OS_VERSION", "nt4");
  SheetHarness h;
  h.ShowThroughput();
  EXPECT_THAT(h.throughputView.ComboItems(C::KeyLength), IsEmpty());
  // These are control identifiers cast to the enum. 1089 is missing from the run on purpose and is
  // checked below to stay enabled, as is the packet test's button: only the key test is lost.
  for (int id : {1072, 1073, 1074, 1075, 1076, 1077, 1078, 1079, 1080, 1084, 1088, 1090, 1091}) {
    EXPECT_FALSE(h.throughputView.Enabled(static_cast<C>(id))) << id;
  }
  EXPECT_TRUE(h.throughputView.Enabled(static_cast<C>(1089)));
  EXPECT_TRUE(h.throughputView.Enabled(C::PacketButton));
}

// Each case fills in a valid packet test and then spoils one field, so the single message can only
// come from that field. The last two cases spoil fields of the key test and still stop the packet
// test, because one data exchange covers the whole page. The lower limits differ: 0 threads is
// refused for the packet test but accepted for the key test.
TEST_F(ThroughputWithoutBoard, ValuesOutOfRangeAreRefusedAndNothingStarts) {
  struct Case {
    C control;
    std::string text;
    std::string message;
  };
  const std::vector<Case> cases = {
      {C::PacketThreads, "0", "Please enter an integer between 1 and 20."},
      {C::PacketThreads, "21", "Please enter an integer between 1 and 20."},
      {C::PacketThreads, "two", "Please enter an integer between 1 and 20."},
      {C::PacketThreads, "", "Please enter an integer between 1 and 20."},
      {C::PacketDays, "31", "Please enter an integer between 0 and 30."},
      {C::PacketHours, "24", "Please enter an integer between 0 and 23."},
      {C::PacketMinutes, "60", "Please enter an integer between 0 and 59."},
      {C::PacketSeconds, "-1", "Please enter an integer between 0 and 59."},
      {C::KeyThreads, "101", "Please enter an integer between 0 and 100."},
      {C::KeySeconds, "1.5", "Please enter an integer between 0 and 59."},
  };
  for (const Case& c : cases) {
    // A new sheet for each case keeps the view's list of failures down to the one message
    // expected.
    SheetHarness h;
    h.ShowThroughput();
    h.Fill(ThroughputTest::Packet, "1456", 1, {0, 0, 0, 5});
    h.throughputView.TypeText(c.control, c.text);
    const std::size_t logged = h.diag().logLines().size();
    h.Click(ThroughputTest::Packet);
    EXPECT_FALSE(h.throughput().running(ThroughputTest::Packet)) << c.text;
    EXPECT_THAT(h.throughputView.exchangeFailures(), ElementsAre(c.message)) << static_cast<int>(c.control);
    // A refused value is reported through the view only; nothing is added to the diagnostic log.
    EXPECT_EQ(h.diag().logLines().size(), logged);
  }
  // " 7 " reads as 7.
  SheetHarness h;
  h.ShowThroughput();
  h.throughputView.TypeText(C::KeyThreads, " 7 ");
  EXPECT_TRUE(h.throughput().UpdateData(true));
  EXPECT_EQ(h.values(ThroughputTest::Key).threads, 7u);
}

TEST_F(ThroughputWithoutBoard, MissingChoiceOrTimeStartsNothing) {
  SheetHarness h;
  h.ShowThroughput();
  const std::size_t start = h.diag().logLines().size();
  // An empty choice leaves the list unselected. Each click looks only at its own test's choice:
  // the key test complains about its key length although the packet size is still missing too.
  h.Fill(ThroughputTest::Packet, "", 1, {0, 0, 0, 5});
  h.Click(ThroughputTest::Packet);
  h.Fill(ThroughputTest::Key, "", 1, {0, 0, 0, 5});
  h.Click(ThroughputTest::Key);
  EXPECT_THAT(h.LogFrom(start), ElementsAre("No packet size selected", "No key length selected"));
  // A time of 0: no message, no start.
  h.Fill(ThroughputTest::Packet, "64", 1, {0, 0, 0, 0});
  h.Click(ThroughputTest::Packet);
  EXPECT_FALSE(h.throughput().running(ThroughputTest::Packet));
  EXPECT_EQ(h.LogFrom(start).size(), 2u);
  // A period of 0 means that no timer was left running.
  EXPECT_EQ(h.throughputView.TimerPeriod(CThroughputPage::kTimerId), 0);
  EXPECT_EQ(h.Shown(C::PacketButton), "Start Test");
}

// A thread count of 0 lies within the key test's range of 0 to 100, so the data exchange lets it
// through and the start itself has to fail. The page must then be usable again: button text, input
// fields and timer as before the click.
TEST_F(ThroughputWithoutBoard, KeyTestWithNoThreadIsAnAllocationFailureThatLeavesThePageReady) {
  SheetHarness h;
  h.ShowThroughput();
  const std::size_t start = h.diag().logLines().size();
  h.Fill(ThroughputTest::Key, "512", 0, {0, 0, 1, 0});
  h.Click(ThroughputTest::Key);
  EXPECT_FALSE(h.throughput().running(ThroughputTest::Key));
  EXPECT_THAT(h.LogFrom(start), ElementsAre("Allocation failure, try reducing number of threads"));
  EXPECT_EQ(h.Shown(C::KeyButton), "Start Test");
  for (C field : {C::KeyThreads, C::KeyDays, C::KeyHours, C::KeyMinutes, C::KeySeconds}) {
    EXPECT_TRUE(h.throughputView.Enabled(field)) << static_cast<int>(field);
  }
  EXPECT_EQ(h.throughputView.TimerPeriod(CThroughputPage::kTimerId), 0);
}

TEST_F(ThroughputWithoutBoard, TestKeyIsRecreatedForAnotherLength) {
  SheetHarness h;
  h.ShowThroughput();
  // A reference to the page's own key object, which the key test and command 1053 share, so that
  // it shows whatever either of them puts there.
  CapiTestKey& key = h.diag().m_capiTestKey;
  // Reads the length from the stored container file and not from the object in memory, to prove
  // that the container was really replaced. It gives 0 when no key can be read.
  const auto containerBits = [this] {
    const capi::testing::Pkey stored =
        capi::testing::ReadKeyFile(setting_.dataHome.ContainerFile(CapiTestKey::kContainerName));
    return stored ? EVP_PKEY_get_bits(stored.get()) : 0;
  };
  // The key test with 512 bits, then command 1053 (1024 bits), then 1053 again.
  h.Fill(ThroughputTest::Key, "512", 1, {0, 0, 5, 0});
  h.Click(ThroughputTest::Key);
  ASSERT_TRUE(h.throughput().running(ThroughputTest::Key));
  const auto keyTestKey = key.key();
  // The upper 16 bits of the flags carry the key length, as for CryptGenKey: 0x0200 is 512, and
  // 0x0400 further down is 1024.
  EXPECT_EQ(key.keyFlags(), 0x02000000u);
  EXPECT_EQ(containerBits(), 512);

  // Command 1053 now runs while the key test's worker is still going, and replaces the shared
  // 512-bit key with a 1024-bit one in the same container.
  h.diag().m_capiEncryptions = 4;
  h.diag().m_capiThreads = 2;
  EXPECT_TRUE(RunCapiThroughputTest(h.diag()));
  EXPECT_EQ(key.keyFlags(), 0x04000000u);
  EXPECT_EQ(containerBits(), 1024);
  const auto capiKey = key.key();
  EXPECT_NE(capiKey, keyTestKey);
  EXPECT_TRUE(RunCapiThroughputTest(h.diag()));
  EXPECT_EQ(key.key(), capiKey) << "the held 1024-bit key is kept";

  // The running key test kept its own key all along: no cycle failed.
  h.TickUntilCounted(ThroughputTest::Key);
  h.Click(ThroughputTest::Key);
  // Without this check, an error count of 0 would also pass if no cycle had run at all.
  EXPECT_GT(h.values(ThroughputTest::Key).operations, 0u);
  EXPECT_EQ(h.values(ThroughputTest::Key).errors, 0u);
}

TEST_F(ThroughputWithoutBoard, WithoutAKeyContainerEveryCycleFails) {
  // The key folder cannot be made: its parent is a file.
  const auto blocked = noDevices_.path() / "not-a-folder";
  // A plain file stands where the folder's parent should be, so creating the folder fails whatever
  // the user's permissions are.
  std::ofstream(blocked) << "x";
  ScopedEnv dataHome("XDG_DATA_HOME", blocked.string());
  SheetHarness h;
  h.ShowThroughput();
  const std::size_t start = h.diag().logLines().size();
  h.diag().m_capiEncryptions = 6;
  h.diag().m_capiThreads = 3;
  EXPECT_FALSE(RunCapiThroughputTest(h.diag()));
  auto lines = h.LogFrom(start);
  // One line for the container and one for each of the 3 threads. The threads are started even
  // though there is no key, and each reports its own failure.
  ASSERT_EQ(lines.size(), 4u) << ::testing::PrintToString(lines);
  EXPECT_THAT(lines[0], ::testing::MatchesRegex("Could not create a new key container\\. Error [0-9a-f]+"));
  // The pattern excludes a leading 0, so an error code of 0 would not match.
  for (std::size_t i = 1; i < 4; ++i) {
    EXPECT_THAT(lines[i], ::testing::MatchesRegex("Error code [1-9a-f][0-9a-f]* returned from thread"));
  }

  // The key test runs all the same, every cycle bad.
  h.Fill(ThroughputTest::Key, "1024", 2, {0, 0, 5, 0});
  h.Click(ThroughputTest::Key);
  ASSERT_TRUE(h.throughput().running(ThroughputTest::Key));
  h.TickUntilCounted(ThroughputTest::Key);
  h.Click(ThroughputTest::Key);
  EXPECT_GT(h.values(ThroughputTest::Key).operations, 0u);
  // A failed cycle counts as an operation and as an error, so the two totals must be equal, not
  // merely both above 0.
  EXPECT_EQ(h.values(ThroughputTest::Key).errors, h.values(ThroughputTest::Key).operations);
}

// With no encryptions the work split is empty, so no thread starts although 5 are asked for. The
// command still succeeds, and the rate comes out as 0 instead of a division by zero.
TEST_F(ThroughputWithoutBoard, CapiThroughputWithNoEncryptionLogsTheEmptySummary) {
  SheetHarness h;
  const std::size_t start = h.diag().logLines().size();
  h.diag().m_capiEncryptions = 0;
  h.diag().m_capiThreads = 5;
  EXPECT_TRUE(RunCapiThroughputTest(h.diag()));
  EXPECT_THAT(h.LogFrom(start), ElementsAre("0 encryptions in 0.000000 secs (0 encrypt/sec)"));
}

// The offload registration against the stand-in library, which records its calls.
class OffloadRegistrationTest : public ThroughputWithoutBoard {
 protected:
  ScopedEnv fakeLibrary_{"HX_LIB_DIR", HX_TEST_FAKE_OFFLOAD_DIR};
};

// An empty optional is a requirement too: that switch must not be called at all. A value means
// exactly one call with that argument.
struct Expected {
  bool value;                    // "ExpoOffload" holds the library's name afterwards
  std::optional<int> accel;      // EnableHWAccel's argument, when it is called once
  std::optional<int> publicKey;  // EnableHWAccelPublicKey's
};

// Compares the counters as differences from a snapshot, so calls made before it do not matter. The
// last argument is checked only where a call is expected, since otherwise it may be left over from
// an earlier one.
void ExpectCalls(const SwitchCalls& before, const SwitchCalls& after, const Expected& expected,
                 const std::string& label) {
  EXPECT_EQ(after.accelCalls - before.accelCalls, expected.accel ? 1 : 0) << label;
  if (expected.accel) {
    EXPECT_EQ(after.accel, *expected.accel) << label;
  }
  EXPECT_EQ(after.publicKeyCalls - before.publicKeyCalls, expected.publicKey ? 1 : 0) << label;
  if (expected.publicKey) {
    EXPECT_EQ(after.publicKey, *expected.publicKey) << label;
  }
}

// The three actions differ on purpose. CAPI Enable calls both switches and passes 1 for public
// keys even when the box is unchecked. Command 1055 calls only EnableHWAccel. Command 1062 calls
// only the public-key switch and does not touch the registry value.
TEST_F(OffloadRegistrationTest, EachCommandWritesTheValueAndCallsTheSwitchesItsOwnWay) {
  struct Case {
    const char* label;
    std::function<void(SheetHarness&)> act;
    Expected expected;
  };
  // Each of these helpers returns a function that the table keeps for later, so the flag is
  // captured by value; a reference to the parameter would be dangling by the time the case runs.
  auto capiEnable = [](bool checked) {
    return [checked](SheetHarness& h) {
      h.tools().OnInitDialog();
      EXPECT_TRUE(h.toolsView.IsCapiEnableChecked()) << "the box starts checked";
      h.toolsView.SetCapiEnableChecked(checked);
      EXPECT_TRUE(h.tools().OnCapiEnable().keyOpened);
      EXPECT_EQ(h.tools().m_capiEnable, checked ? 1 : 0);
    };
  };
  auto offloadSetting = [](bool on) {
    return [on](SheetHarness& h) {
      h.diag().m_capiOffload = on;
      EXPECT_TRUE(ApplyOffloadSetting(h.diag()).keyOpened);
    };
  };
  auto publicKeySetting = [](bool on) {
    return [on](SheetHarness& h) {
      h.diag().m_publicKeyOffload = on;
      ApplyPublicKeyOffloadSetting(h.diag());
    };
  };
  const std::vector<Case> cases = {
      {"CAPI Enable checked", capiEnable(true), {true, 1, 1}},
      {"CAPI Enable unchecked", capiEnable(false), {false, 0, 1}},
      {"command 1055, setting on", offloadSetting(true), {true, 1, std::nullopt}},
      {"command 1055, setting off", offloadSetting(false), {false, 0, std::nullopt}},
      {"command 1062, public-key setting on", publicKeySetting(true), {false, std::nullopt, 1}},
      {"command 1062, public-key setting off", publicKeySetting(false), {false, std::nullopt, 0}},
  };
  for (const Case& c : cases) {
    // Without a fresh registry, the value written by one case would still be there in the next and
    // break the cases that expect none.
    hx::testing::TestRegistry registry;  // an empty one for each
    SheetHarness h;
    ASSERT_TRUE(h.sheet.offloadModule) << h.sheet.offloadLoadError;
    // Taken after the sheet is built, so that only the calls made by the action itself are
    // counted.
    const SwitchCalls before = FakeSwitchCalls(h.sheet);
    c.act(h);
    ExpectCalls(before, FakeSwitchCalls(h.sheet), c.expected, c.label);
    EXPECT_EQ(ExpoOffloadValue(), c.expected.value ? std::optional<std::string>("libhxmodex.so") : std::nullopt)
        << c.label;
  }
}

TEST_F(OffloadRegistrationTest, SwitchingOffLeavesTheValueAndCreatesTheKey) {
  SheetHarness h;
  h.tools().OnInitDialog();
  // Switching off comes first, on an empty registry, to show that this alone creates the key. The
  // on and off that follow show that a value once written survives being switched off.
  h.toolsView.SetCapiEnableChecked(false);
  h.tools().OnCapiEnable();
  EXPECT_TRUE(platform::RegKeyExists(Hive::LocalMachine, offload_binding::kOffloadRegistryKey))
      << "opened with creation";
  h.toolsView.SetCapiEnableChecked(true);
  h.tools().OnCapiEnable();
  h.toolsView.SetCapiEnableChecked(false);
  h.tools().OnCapiEnable();
  EXPECT_EQ(ExpoOffloadValue(), "libhxmodex.so");
  EXPECT_TRUE(h.diag().m_capiOffload) << "the box's state is not written back into the page's setting";
}

TEST_F(OffloadRegistrationTest, KeyThatCannotBeOpenedChangesNothing) {
  SheetHarness h;
  // The sheet is built while the registry is still intact; only then is the hive file overwritten
  // with text that cannot be read as one, so the failure hits the actions and not the setup.
  const std::filesystem::path hive = platform::RegHiveFile(Hive::LocalMachine);
  std::ofstream(hive) << "damaged\n";
  const SwitchCalls before = FakeSwitchCalls(h.sheet);
  for (bool on : {true, false}) {
    h.toolsView.SetCapiEnableChecked(on);
    EXPECT_FALSE(h.tools().OnCapiEnable().keyOpened);
    h.diag().m_capiOffload = on;
    EXPECT_FALSE(ApplyOffloadSetting(h.diag()).keyOpened);
  }
  // Opening the key comes before the switches: when it fails, neither is called, whether the
  // request was on or off.
  EXPECT_EQ(FakeSwitchCalls(h.sheet), before);
}

TEST_F(OffloadRegistrationTest, WithoutTheLibraryTheValueIsStillWritten) {
  ScopedEnv noLibrary("HX_LIB_DIR", setting_.noLibraries.path().string());
  SheetHarness h;
  ASSERT_FALSE(h.sheet.offloadModule);
  h.toolsView.SetCapiEnableChecked(true);
  const OffloadOutcome outcome = h.tools().OnCapiEnable();
  EXPECT_TRUE(outcome.valueWritten);
  EXPECT_FALSE(outcome.hwAccel);
  EXPECT_FALSE(outcome.hwAccelPublicKey);
  EXPECT_EQ(ExpoOffloadValue(), "libhxmodex.so");
}

// Starting the key test registers the library, turns the board on for private keys and off for
// public ones, whatever the page's settings say. Stopping calls both switches again with the saved
// settings, so for offload off and public key on the calls are 1 and 0 at the start, then 0 and 1
// at the stop.
TEST_F(OffloadRegistrationTest, KeyTestSwitchesPrivateKeysToTheBoardAndRestoresTheSavedSettings) {
  struct Case {
    bool offload, publicKey;
  };
  for (const Case& c : {Case{true, true}, Case{false, false}, Case{false, true}}) {
    hx::testing::TestRegistry registry;
    SheetHarness h;
    h.ShowThroughput();
    h.diag().m_capiOffload = c.offload;
    h.diag().m_publicKeyOffload = c.publicKey;
    const std::string label = std::to_string(c.offload) + "/" + std::to_string(c.publicKey);
    h.Fill(ThroughputTest::Key, "512", 2, {0, 0, 0, 30});
    SwitchCalls before = FakeSwitchCalls(h.sheet);
    h.Click(ThroughputTest::Key);
    ASSERT_TRUE(h.throughput().running(ThroughputTest::Key));
    ExpectCalls(before, FakeSwitchCalls(h.sheet), {true, 1, 0}, "start " + label);
    EXPECT_EQ(ExpoOffloadValue(), "libhxmodex.so");

    // A second snapshot, so that the calls made at the start are not counted with those of the
    // stop.
    before = FakeSwitchCalls(h.sheet);
    h.Click(ThroughputTest::Key);
    ASSERT_FALSE(h.throughput().running(ThroughputTest::Key));
    ExpectCalls(before, FakeSwitchCalls(h.sheet), {true, c.offload ? 1 : 0, c.publicKey ? 1 : 0}, "stop " + label);
    EXPECT_EQ(ExpoOffloadValue(), "libhxmodex.so") << "never removed";
    EXPECT_EQ(h.values(ThroughputTest::Key).errors, 0u);
  }
}

}  // namespace
}  // namespace hx::diag::testing
