// The packet test against a private hxboardd: the sample runs (expected results made
// with the OpenSSL command line) compare successfully, and the length rules, the
// refusals, the board's failures and the results page's lines behave as the operator
// sees them.
#include "hx/diag/crypto_packet_test.hpp"
#include "file_tests_support.hpp"

#include <regex>

namespace hx::diag::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::Each;
using ::testing::ElementsAre;
using ::testing::EndsWith;
using ::testing::IsEmpty;
using ::testing::MatchesRegex;
using ::testing::StartsWith;

// Turns a hex string into the decimal text that the page's one-byte edit fields take, for example
// "ff" into "255". N comes from the array, so one helper serves the IV and both keys whatever
// their lengths.
template <std::size_t N>
void HexToEdits(const std::string& hex, std::array<std::string, N>& edits) {
  // Checked before the loop because substr throws once its start is past the end. The ASSERT
  // leaves this helper alone; the calling Configure goes on after a failure.
  ASSERT_EQ(hex.size(), 2 * N);
  for (std::size_t i = 0; i < N; ++i) edits[i] = std::to_string(std::stoul(hex.substr(2 * i, 2), nullptr, 16));
}

// The tests override single fields with designated initializers, which have to follow the
// declaration order here. A new field therefore belongs where the existing initializer lists still
// match, and its default must keep them meaning what they do now.
struct RunOptions {
  int direction = COptionsPage::kDirectionEncode;
  int cipher = COptionsPage::kCipherDes;
  int auth = COptionsPage::kAuthNone;
  int packets = 1;
  bool sampleKeys = true;  // else the page's defaults
};

// The fixture for runs of the crypto command. Members are constructed in this order and destroyed
// in reverse, so the daemon exists before the pages look for boards and outlives them.
class PacketTest : public ::testing::Test {
 protected:
  // Start-up runs once here, so its log lines come before those a test collects. The output path
  // is only named, not created, which lets the refusal tests check that no file has appeared.
  void SetUp() override {
    h_.page().OnInitDialog();
    output_ = (dir_.path() / "out.bin").string();
  }
  void Configure(const RunOptions& o) {
    COptionsPage& options = h_.options();
    OptionsPageControls controls;
    // Loads the page's present values first, so the fields not set below go back unchanged. With
    // sampleKeys false the keys are whatever the page holds, which means the defaults only as long
    // as no earlier run in the same test has stored the sample keys.
    options.DoDataExchange(controls, false);
    controls.packets = std::to_string(o.packets);
    controls.auth = o.auth;
    controls.cipher = o.cipher;
    controls.direction = o.direction;
    if (o.sampleKeys) {
      const auto keys = SampleKeys();
      HexToEdits(keys.at("iv"), controls.iv);
      HexToEdits(keys.at("key"), controls.key);
      HexToEdits(keys.at("auth-key"), controls.authKey);
    }
    // The page has to accept the packet counts 0, 501 and 65536 too, since their refusals are
    // expected from the crypto command and not from this exchange.
    ASSERT_FALSE(options.DoDataExchange(controls, true).has_value());
  }
  // One run (command 1003) on these paths; the log lines it added.
  std::vector<std::string> Run(const std::string& input, const std::string& expected, const RunOptions& o,
                               bool* passed = nullptr) {
    Configure(o);
    h_.page().m_inputPath = input;
    h_.page().m_outputPath = output_;
    h_.page().m_expectedPath = expected;
    // Taken after Configure and just before the command, so the returned lines belong to this run
    // alone and tests can match them exactly with ElementsAre.
    const std::size_t start = h_.log().size();
    const bool ok = h_.page().OnCryptoTest();
    if (passed != nullptr) *passed = ok;
    return h_.LogFrom(start);
  }
  std::string Write(const std::string& name, const std::string& bytes) {
    const auto path = (dir_.path() / name).string();
    WriteText(path, bytes);
    return path;
  }
  // The dump lines of the latest run; a further run replaces them, which is why tests can count
  // lines and marks after a second Run without clearing anything.
  std::vector<std::string>& lines() { return h_.results().m_lines; }
  // Crypto runs that reached a board: blocks ciphered, and failures.
  unsigned long CryptoRequestsSeen() const {
    // A sum of 0 shows that a run was refused before any request reached a board. Failures are
    // included so that a request which went wrong on the board is counted as well.
    const auto stats = daemon_.Stats();
    return stats[0] + stats[1] + stats[5];
  }

  hx::testing::TestDaemon daemon_;
  SheetHarness h_;
  hx::testing::TempDir dir_;
  std::string output_;
};

// The cases go both ways: what one case encodes, another takes as input to get the plain file
// back. The case with the page's default keys has to stay first, because the later ones store the
// sample keys in the same page.
TEST_F(PacketTest, SampleRunsCompareSuccessfully) {
  const struct {
    const char* input;
    const char* expected;
    RunOptions options;
  } cases[] = {
      {"packet/plain_1024.bin", "packet/des_defaults.exp", {.sampleKeys = false}},
      {"packet/plain_1024.bin", "packet/des_4.exp", {.packets = 4}},
      {"packet/plain_1024.bin", "packet/des_sha1_4.exp", {.auth = COptionsPage::kAuthSha1, .packets = 4}},
      {"packet/plain_1024.bin",
       "packet/3des_md5_2.exp",
       {.cipher = COptionsPage::kCipher3Des, .auth = COptionsPage::kAuthMd5, .packets = 2}},
      {"packet/3des_md5_2.exp",
       "packet/plain_1024.bin",
       {.direction = COptionsPage::kDirectionDecode,
        .cipher = COptionsPage::kCipher3Des,
        .auth = COptionsPage::kAuthMd5,
        .packets = 2}},
      {"packet/des_4.exp", "packet/plain_1024.bin", {.direction = COptionsPage::kDirectionDecode, .packets = 4}},
      // No direction with a digest: checked and stripped.
      {"packet/des_sha1_4.exp",
       "packet/des_4.exp",
       {.direction = COptionsPage::kDirectionNone, .auth = COptionsPage::kAuthSha1, .packets = 4}},
  };
  for (const auto& c : cases) {
    bool passed = false;
    // ElementsAre allows exactly these two log lines, so an extra message fails the case as well.
    EXPECT_THAT(Run(Vector(c.input), Vector(c.expected), c.options, &passed),
                ElementsAre(MatchesRegex(kCryptoSuccess), "Compare successful"))
        << c.expected;
    EXPECT_TRUE(passed);
    const std::string expected = ReadText(Vector(c.expected));
    EXPECT_EQ(ReadText(output_), expected) << c.expected;
    // One line per 8 bytes, without rounding, because the expected files are multiples of 8: 1024
    // bytes give 128 lines, 1104 give 138 and 1056 give 132.
    EXPECT_EQ(lines().size(), expected.size() / 8);
    EXPECT_THAT(lines(), Each(EndsWith("\t\t "))) << "no line marked";
  }
}

TEST_F(PacketTest, WithoutAnExpectedFileTheOutputIsComparedWithZeros) {
  // Starts as true so that the check below proves the command returned false.
  bool passed = true;
  EXPECT_THAT(Run(Vector("packet/plain_1024.bin"), "", {.auth = COptionsPage::kAuthSha1, .packets = 4}, &passed),
              ElementsAre(MatchesRegex(kCryptoSuccess), "Compare failed"));
  EXPECT_FALSE(passed);
  EXPECT_EQ(fs::file_size(output_), 1104u);
  // The board's work is right and reaches the file in full; the failure comes from the comparison
  // with zeros alone.
  EXPECT_EQ(ReadText(output_), ReadText(Vector("packet/des_sha1_4.exp")));
  ASSERT_EQ(lines().size(), 138u);
  // The results page shows the 138 lines, and again on the next activation.
  h_.results().OnSetActive();
  EXPECT_EQ(h_.results().m_dumpList.size(), 138u);
  EXPECT_THAT(h_.results().m_outputName, ElementsAre(output_));
  EXPECT_THAT(h_.results().m_expectedName, ElementsAre(""));
  // A second activation has to rebuild the list and not append to it, which would give 276 lines.
  h_.results().OnSetActive();
  EXPECT_EQ(h_.results().m_dumpList.size(), 138u);
  EXPECT_THAT(h_.results().m_dumpList[0], EndsWith("00\t00\t00\t00\t00\t00\t00\t00\t\t.\t.\t.\t.\t.\t.\t.\t.\t\t*"));
}

// The comparison length is 13 rounded up to 16, so two lines are shown although the file gets 13
// bytes. The second line holds the five bytes of "acket" and three filling zeros, which equal the
// expected side; its mark comes from the first five.
TEST_F(PacketTest, AShortOutputIsFilledWithZerosToTheComparisonLength) {
  // 13 bytes copied (no direction, no digest): two lines, the second ending in zeros.
  const std::string input = Write("in13.bin", "hxdiag packet");
  EXPECT_THAT(Run(input, "", {.direction = COptionsPage::kDirectionNone, .sampleKeys = false}),
              ElementsAre(MatchesRegex(kCryptoSuccess), "Compare failed"));
  EXPECT_EQ(ReadText(output_), "hxdiag packet") << "the output length's bytes only";
  EXPECT_THAT(lines(), ElementsAre("68\t78\t64\t69\t61\t67\t20\t70\t\th\tx\td\ti\ta\tg\t0\tp\t\t"
                                   "00\t00\t00\t00\t00\t00\t00\t00\t\t.\t.\t.\t.\t.\t.\t.\t.\t\t*",
                                   "61\t63\t6B\t65\t74\t00\t00\t00\t\ta\tc\tk\te\tt\t.\t.\t.\t\t"
                                   "00\t00\t00\t00\t00\t00\t00\t00\t\t.\t.\t.\t.\t.\t.\t.\t.\t\t*"));
}

TEST_F(PacketTest, ExpectedFileShorterOrDifferent) {
  // The expected file lacks its last 24 bytes: they count as zeros.
  const std::string expected = ReadText(Vector("packet/des_4.exp"));
  const std::string shorter = Write("short.exp", expected.substr(0, expected.size() - 24));
  EXPECT_THAT(Run(Vector("packet/plain_1024.bin"), shorter, {.packets = 4}),
              ElementsAre(MatchesRegex(kCryptoSuccess), "Compare failed"));
  ASSERT_EQ(lines().size(), 128u);
  for (std::size_t i = 0; i < 128; ++i) EXPECT_EQ(lines()[i].back(), i < 125 ? ' ' : '*') << i;
  // The board succeeds but one byte differs.
  std::string oneOff = expected;
  oneOff[100] = static_cast<char>(oneOff[100] ^ 0x01);
  EXPECT_THAT(Run(Vector("packet/plain_1024.bin"), Write("one.exp", oneOff), {.packets = 4}),
              ElementsAre(MatchesRegex(kCryptoSuccess), "Compare failed"));
  EXPECT_EQ(std::count_if(lines().begin(), lines().end(), [](const std::string& l) { return l.back() == '*'; }), 1);
  EXPECT_EQ(lines()[12].back(), '*');
}

// The accepted range is 1 to 500. The successful run has to come last, because the checks before
// it rely on the output file not existing yet.
TEST_F(PacketTest, PacketCountLimits) {
  // 4000 bytes are 500 packets of 8, so the run at the upper limit passes the division rule too.
  const std::string input = Write("in4000.bin", std::string(4000, 'p'));
  // 501: refused before any file is touched, added to the list without scrolling.
  const int topBefore = h_.view.LogTopIndex();
  EXPECT_THAT(Run(input, "", {.packets = 501}), ElementsAre("abort: too many packets/commands"));
  EXPECT_EQ(h_.view.LogTopIndex(), topBefore);
  EXPECT_FALSE(fs::exists(output_));
  // 0: refused the same way, with its own line.
  EXPECT_THAT(Run(input, "", {.packets = 0}),
              ElementsAre("abort:  packet count 0: the input cannot be cut into no packets"));
  EXPECT_FALSE(fs::exists(output_));
  // 65536 reaches the test as 0.
  EXPECT_THAT(Run(input, "", {.packets = 65536}),
              ElementsAre("abort:  packet count 0: the input cannot be cut into no packets"));
  EXPECT_EQ(CryptoRequestsSeen(), 0u) << "nothing sent";
  // 500 packets of 8 bytes run.
  EXPECT_THAT(Run(input, "", {.packets = 500}), ElementsAre(MatchesRegex(kCryptoSuccess), "Compare failed"));
  EXPECT_EQ(fs::file_size(output_), 4000u);
}

TEST_F(PacketTest, InputAndOutputRules) {
  const std::string plain = Vector("packet/plain_1024.bin");
  // 1024 is 3 * 341 + 1, so one byte would be left over.
  EXPECT_THAT(Run(plain, "", {.packets = 3}), ElementsAre("abort:  input size 1024 not a multiple of 3 packets"));
  EXPECT_FALSE(fs::exists(output_));
  // A decode input shorter than its digests: refused before anything is sent.
  const std::string tiny = Write("tiny.bin", std::string(32, 'x'));
  // Two SHA1 digests need 40 bytes and the input has 32. Since 32 divides evenly by 2, and by 4 in
  // the next run, the division rule passes and the digest rule is the one that refuses.
  EXPECT_THAT(
      Run(tiny, "", {.direction = COptionsPage::kDirectionDecode, .auth = COptionsPage::kAuthSha1, .packets = 2}),
      ElementsAre("abort:  input size 32 shorter than the 40 digest bytes of 2 packets"));
  // Without a direction the digests are stripped as in a decode, so the same rule holds: 4 * 16 =
  // 64 bytes are needed.
  EXPECT_THAT(Run(tiny, "", {.direction = COptionsPage::kDirectionNone, .auth = COptionsPage::kAuthMd5, .packets = 4}),
              ElementsAre("abort:  input size 32 shorter than the 64 digest bytes of 4 packets"));
  EXPECT_FALSE(fs::exists(output_));
  EXPECT_EQ(CryptoRequestsSeen(), 0u) << "nothing sent";
  EXPECT_THAT(Run((dir_.path() / "missing.bin").string(), "", {}), ElementsAre("Can't open input file "));
  // The parent folder does not exist, so the output cannot be created although the input opens.
  output_ = (dir_.path() / "no-such-folder" / "out.bin").string();
  EXPECT_THAT(Run(plain, "", {}), ElementsAre("Can't open output file "));
}

// Opening the output empties it, so a run that named one of its own source files would destroy it.
// The command has to notice this first, and the files are read back after each case to prove it.
TEST_F(PacketTest, TheOutputFileIsNeitherTheInputNorTheExpectedFile) {
  const std::string plain = ReadText(Vector("packet/plain_1024.bin"));
  const std::string expectedText = ReadText(Vector("packet/des_defaults.exp"));
  const std::string input = Write("in.bin", plain);
  const std::string expected = Write("exp.bin", expectedText);
  // The folder must exist for the path through "sub/.." to resolve. That path names exp.bin in
  // another spelling, so comparing the path texts would not be enough.
  fs::create_directories(dir_.path() / "sub");
  const struct {
    std::string output;
    const char* says;
  } cases[] = {
      {expected, "abort:  the output file %s is the expected-results file"},
      {(dir_.path() / "sub" / ".." / "exp.bin").string(), "abort:  the output file %s is the expected-results file"},
      {input, "abort:  the output file %s is the input file"},
  };
  for (const auto& c : cases) {
    output_ = c.output;
    EXPECT_THAT(Run(input, expected, {.sampleKeys = false}),
                ElementsAre(std::regex_replace(c.says, std::regex("%s"), c.output)));
    // Comparing inside EXPECT_TRUE keeps the binary contents out of a failure message.
    EXPECT_TRUE(ReadText(input) == plain) << "the input was changed: " << c.output;
    EXPECT_TRUE(ReadText(expected) == expectedText) << "the expected results were changed: " << c.output;
  }
  // An expected file that cannot be read (a folder) is found out before the output is emptied.
  output_ = Write("out.bin", "kept");
  const std::string folder = (dir_.path() / "sub").string();
  EXPECT_THAT(Run(input, folder, {.sampleKeys = false}),
              ElementsAre("abort:  expected-results file " + folder + " cannot be read: Is a directory"));
  EXPECT_EQ(ReadText(output_), "kept");
  EXPECT_EQ(CryptoRequestsSeen(), 0u) << "nothing sent";
}

TEST_F(PacketTest, BoardFailureStillWritesAndCompares) {
  // Both boards get the fault, so the result does not depend on which of them takes the run.
  daemon_.Command({"inject", "1", "fail-result", "1"});
  daemon_.Command({"inject", "2", "fail-result", "1"});
  bool passed = true;
  EXPECT_THAT(Run(Vector("packet/plain_1024.bin"), Vector("packet/des_4.exp"), {.packets = 4}, &passed),
              ElementsAre("Crypto test failed", StartsWith("mcr = "), StartsWith("control = "), StartsWith("status = "),
                          StartsWith("err addr = "), "Compare failed"));
  EXPECT_FALSE(passed);
  // A run that fails on the board still goes through writing and comparing, here with a buffer of
  // 1024 zeros. This differs from a failed send, which ends before either step.
  EXPECT_EQ(ReadText(output_), std::string(1024, '\0'));
  EXPECT_EQ(lines().size(), 128u);
}

TEST_F(PacketTest, SendThatFailsWritesNothing) {
  // Stopped after SetUp has found the boards, so the page still tries to send and the request
  // itself fails.
  daemon_.Stop();
  EXPECT_THAT(Run(Vector("packet/plain_1024.bin"), Vector("packet/des_4.exp"), {.packets = 4}),
              ElementsAre("DeviceIoControl failed"));
  // The output is opened before the send, so an empty file is left behind. Nothing is compared,
  // hence no dump lines and no comparison message.
  EXPECT_EQ(fs::file_size(output_), 0u);
  EXPECT_THAT(lines(), IsEmpty());
}

// The first run yields 2 lines and the second 128. The list is filled on activation from what the
// latest run left, so 130 lines or two expected names would mean that the runs had piled up.
TEST_F(PacketTest, TwoRunsWithoutAnActivationShowTheSecond) {
  Run(Write("in13.bin", "hxdiag packet"), "", {.direction = COptionsPage::kDirectionNone});
  Run(Vector("packet/plain_1024.bin"), Vector("packet/des_4.exp"), {.packets = 4});
  h_.results().OnSetActive();
  EXPECT_EQ(h_.results().m_dumpList.size(), 128u);
  EXPECT_THAT(h_.results().m_expectedName, ElementsAre(Vector("packet/des_4.exp")));
}

// Run sets the page's paths directly and not through a file choice, so the entries found at index
// 0 were added by the command itself.
TEST_F(PacketTest, TheCommandAddsThePathsToTheHistories) {
  Run(Vector("packet/plain_1024.bin"), Vector("packet/des_defaults.exp"), {.sampleKeys = false});
  EXPECT_EQ(h_.sheet.inputFiles[0], Vector("packet/plain_1024.bin"));
  EXPECT_EQ(h_.sheet.outputFiles[0], output_);
  EXPECT_EQ(h_.sheet.expectedFiles[0], Vector("packet/des_defaults.exp"));
}

}  // namespace
}  // namespace hx::diag::testing
