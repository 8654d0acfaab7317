// The public-key, math and random-number tests against a private hxboardd: the sample
// files (made with OpenSSL and Python) pass, corrupted copies fail with the right
// message, mixed and malformed files are reported, results longer than 1024 bits fit.
#include <regex>

#include "file_tests_support.hpp"

namespace hx::diag::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using ::testing::Not;
using ::testing::StartsWith;
using Matchers = std::vector<::testing::Matcher<std::string>>;

// `text` with the value line after `tag` (its `index`-th value) replaced by `value`.
std::string WithValue(const std::string& text, const std::string& tag, const std::string& value, int index = 0) {
  // The newline is part of the search, so a tag that is only the beginning of a longer one does
  // not match. The first occurrence counts.
  std::size_t at = text.find(tag + "\n");
  EXPECT_NE(at, std::string::npos) << tag;
  at += tag.size() + 1;
  // Each step moves to the start of the following line: index 0 is the line right after the tag
  // and index 1 the second value under it.
  for (int i = 0; i < index; ++i) at = text.find('\n', at) + 1;
  // The value line has to end with a newline, because the text from there on, newline included, is
  // put back behind the new value.
  const std::size_t end = text.find('\n', at);
  return text.substr(0, at) + value + text.substr(end);
}

// The value after `tag` with its last digit changed.
std::string Corrupted(const std::string& text, const std::string& tag, int index = 0) {
  std::size_t at = text.find(tag + "\n") + tag.size() + 1;
  for (int i = 0; i < index; ++i) at = text.find('\n', at) + 1;
  std::string value = text.substr(at, text.find('\n', at) - at);
  // A final 1 becomes 2 and anything else becomes 1, so the digit is sure to change while the
  // value keeps its length and stays valid hex: "A7" turns into "A1" and "A1" into "A2". The value
  // must not be empty.
  value.back() = value.back() == '1' ? '2' : '1';
  return WithValue(text, tag, value, index);
}

// One success line is expected for each board operation, so the count says how far a test got.
Matchers KeySuccesses(int count) { return Matchers(static_cast<std::size_t>(count), MatchesRegex(kKeySuccess)); }

Matchers Concat(std::initializer_list<Matchers> parts) {
  Matchers all;
  for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

class VectorRunners : public ::testing::Test {
 protected:
  void SetUp() override {
    // The dialog is set up before the log position is taken, so lines from the setup stay out of
    // the first check.
    h_.page().OnInitDialog();
    start_ = h_.log().size();
  }
  // Returns only the lines that this run added to the log. The page's verdict goes to `passed`
  // when the caller gives one; callers preset it to the opposite of what they expect, so a run
  // that did not set it would be noticed.
  std::vector<std::string> RunFiles(const std::vector<std::string>& files, bool math, bool* passed = nullptr) {
    start_ = h_.log().size();
    EXPECT_TRUE(h_.SelectInputFiles(files));
    const bool ok = math ? h_.page().OnMathTests() : h_.page().OnPublicKeyTests();
    if (passed != nullptr) *passed = ok;
    return h_.LogFrom(start_);
  }
  std::string Write(const std::string& name, const std::string& text) {
    const auto path = (dir_.path() / name).string();
    WriteText(path, text);
    return path;
  }

  // Must stay the first member: the daemon is then up before the sheet is built and goes away only
  // after it.
  hx::testing::TestDaemon daemon_;
  SheetHarness h_;
  hx::testing::TempDir dir_;
  std::size_t start_ = 0;
};

// The expected lines are literal, including the blank at the end of each title and the DSA test's
// "Passed" without a full stop. The file with only a public key stops after one operation, as it
// has nothing to compare.
TEST_F(VectorRunners, SamplePublicKeyFilesPass) {
  const struct {
    const char* file;
    const char* title;  // with %s for the path
    Matchers body;
  } cases[] = {
      {"pk/dh_1024.vec", "Diffie Hellman (RNG) test (%s) ", Concat({KeySuccesses(4), {"Passed."}})},
      {"pk/dhp_2048.vec", "Diffie Hellman (RNG) test (%s) ", Concat({KeySuccesses(4), {"Passed."}})},
      {"pk/rsa_1024.vec", "RSA test %s ", Concat({KeySuccesses(4), {"Passed."}})},
      {"pk/rsap_2048.vec", "RSA test %s ", Concat({KeySuccesses(4), {"Passed."}})},
      {"pk/rsa_public_only.vec", "RSA test %s ",
       Concat({KeySuccesses(1), {"Public key encrypt only - no compare", "Passed."}})},
      {"pk/dsa_1024.vec", "DSA test (RNG) %s ", Concat({KeySuccesses(2), {"Passed"}})},
      {"pk/dsasu_2048.vec", "DSA test (RNG) %s ", Concat({KeySuccesses(2), {"Passed"}})},
  };
  for (const auto& c : cases) {
    bool passed = false;
    const auto lines = RunFiles({Vector(c.file)}, false, &passed);
    EXPECT_TRUE(passed) << c.file;
    ASSERT_FALSE(lines.empty());
    // Puts the sample's path where the title has %s. The assertion above makes sure that there is
    // a first line.
    EXPECT_EQ(lines[0], std::regex_replace(c.title, std::regex("%s"), Vector(c.file))) << c.file;
    EXPECT_THAT(std::vector<std::string>(lines.begin() + 1, lines.end()), ElementsAreArray(c.body)) << c.file;
  }
}

// The list is exact: title, path, one board operation and the verdict, with no line more.
TEST_F(VectorRunners, SampleMathFilesPass) {
  const struct {
    const char* file;
    const char* title;
  } cases[] = {
      {"math/modadd.vec", "ModAdd test "},      {"math/modsub.vec", "ModSub test "},
      {"math/modmul.vec", "ModMul test "},      {"math/modexp.vec", "ModExp test "},
      {"math/modrem.vec", "ModRem test "},      {"math/modinv.vec", "ModInv test "},
      {"math/modexp_2048.vec", "ModExp test "}, {"math/modinv_times_2048.vec", "ModInv test "},
  };
  for (const auto& c : cases) {
    bool passed = false;
    EXPECT_THAT(RunFiles({Vector(c.file)}, true, &passed),
                ElementsAre(c.title, "(" + Vector(c.file) + ") ", MatchesRegex(kKeySuccess), "Passed."))
        << c.file;
    EXPECT_TRUE(passed) << c.file;
  }
}

// The number of successes before the message shows which comparison failed. A wrong ciphertext is
// noticed after the first exponentiation, with the public key. A wrong pinv or prime exponent is
// used only by the private-key step, so the first check still passes and the second fails. The DSA
// comparison comes after both of its operations.
TEST_F(VectorRunners, CorruptedCopiesFailWithTheRightMessage) {
  const struct {
    const char* sample;
    // A plain function pointer is enough, since none of the lambdas captures anything.
    std::string (*corrupt)(const std::string&);
    int successes;  // board operations before the message
    const char* message;
  } cases[] = {
      {"pk/rsap_2048.vec", [](const std::string& t) { return Corrupted(t, "# RSAP c"); }, 1,
       "rsa_mod_exp public key encrypted values not as expected!!"},
      {"pk/rsa_1024.vec", [](const std::string& t) { return Corrupted(t, "# RSA Plain,Cipher", 1); }, 1,
       "rsa_mod_exp public key encrypted values not as expected!!"},
      {"pk/rsap_2048.vec", [](const std::string& t) { return Corrupted(t, "# RSAP pinv"); }, 2,
       "rsa_mod_exp_crt private key decrypted values not as expected!!"},
      {"pk/rsa_1024.vec", [](const std::string& t) { return Corrupted(t, "# RSA Private.PrimeExponent[0]"); }, 2,
       "rsa_mod_exp_crt private key decrypted values not as expected!!"},
      {"pk/dsa_1024.vec", [](const std::string& t) { return Corrupted(t, "# DSA v"); }, 2,
       "dsa_verify v signature value not as expected!!"},
      {"pk/dsasu_2048.vec", [](const std::string& t) { return Corrupted(t, "# DSASU s"); }, 2,
       "dsa_verify v signature value not as expected!!"},
  };
  for (const auto& c : cases) {
    const std::string copy = Write("corrupted.vec", c.corrupt(ReadText(Vector(c.sample))));
    bool passed = true;
    const auto lines = RunFiles({copy}, false, &passed);
    EXPECT_FALSE(passed) << c.sample;
    // Character 3 is the first one after "pk/": 'd' for the DSA samples and 'r' for the RSA ones.
    EXPECT_THAT(lines, ElementsAreArray(Concat({{StartsWith(c.sample[3] == 'd' ? "DSA test" : "RSA test")},
                                                KeySuccesses(c.successes),
                                                {c.message, "Failed."}})))
        << c.sample << " " << c.message;
  }
}

// "00" reads as a valid number, so the file is accepted and the request is sent. The refusal
// therefore comes from the board, followed by the printed request fields, and not from the file
// reader.
TEST_F(VectorRunners, DiffieHellmanWithoutAModulusFailsAtTheBoard) {
  const std::string copy = Write("dh.vec", WithValue(ReadText(Vector("pk/dh_1024.vec")), "# DH n", "00"));
  bool passed = true;
  const auto lines = RunFiles({copy}, false, &passed);
  EXPECT_FALSE(passed);
  EXPECT_THAT(lines, ElementsAre(StartsWith("Diffie Hellman (RNG) test"), "Key test failed", StartsWith("mcr = "),
                                 StartsWith("control = "), StartsWith("status = "), StartsWith("err addr = "),
                                 MatchesRegex("X diffie_hellman_generate returned status=[1-9][0-9]*"), "Failed."));
}

TEST_F(VectorRunners, MathMismatchPrintsBothValues) {
  // Only the expected result is changed, so the board's operation succeeds and the comparison
  // alone fails.
  const std::string copy = Write("modexp.vec", Corrupted(ReadText(Vector("math/modexp.vec")), "# ModExp C"));
  bool passed = true;
  const auto lines = RunFiles({copy}, true, &passed);
  EXPECT_FALSE(passed);
  EXPECT_THAT(lines,
              ElementsAre("ModExp test ", "(" + copy + ") ", MatchesRegex(kKeySuccess), "Output values disagree!!",
                          "Math expected result:", MatchesRegex("Printing BigInt, length = [0-9]+ bits\\.\\.\\."),
                          MatchesRegex("[0-9a-f]+"),
                          "Actual result:", MatchesRegex("Printing BigInt, length = [0-9]+ bits\\.\\.\\."),
                          MatchesRegex("[0-9a-f]+"), "Failed."));
  EXPECT_NE(lines[6], lines[9]);
}

// The two numbers differ in length, so a comparison over the shorter one would find 5 equal to 5
// and pass.
TEST_F(VectorRunners, MathResultsAreComparedOverTheLongerValue) {
  // 5 x 1 mod N is 5; an expected 2^40 + 5 agrees with it in the lowest word only.
  const std::string wrong = Write(
      "modmul.vec", "# ModMul N\n0F000000000001\n\n# ModMul A\n05\n\n# ModMul B\n01\n\n# ModMul C\n010000000005\n");
  bool passed = true;
  EXPECT_THAT(RunFiles({wrong}, true, &passed), ::testing::Contains("Output values disagree!!"));
  EXPECT_FALSE(passed);
  // An expected zero passes: the board is given a word for its result.
  const std::string zero =
      Write("modsub.vec", "# ModSub N\n0F000000000001\n\n# ModSub A\n1234\n\n# ModSub B\n1234\n\n# ModSub C\n00\n");
  // 1234 - 1234 is 0, which has no significant digits; the test must still run and compare it as a
  // number.
  EXPECT_THAT(RunFiles({zero}, true, &passed),
              ElementsAre("ModSub test ", "(" + zero + ") ", MatchesRegex(kKeySuccess), "Passed."));
  EXPECT_TRUE(passed);
}

// The cases put zero in different places: as a factor, an exponent, a base, a summand, a
// subtrahend and the number to be reduced. 1234 to the power 0 gives 1, and 0 to the power 3 gives
// 0. A base written "0000" must count as the same zero.
TEST_F(VectorRunners, AZeroOperandReachesTheBoardAsTheNumberZero) {
  // "00" is the value zero, not a missing operand: each of these is a correct vector.
  const char* const cases[] = {
      "# ModMul N\n0F000000000001\n\n# ModMul A\n1234\n\n# ModMul B\n00\n\n# ModMul C\n00\n",
      "# ModExp N\n0F000000000001\n\n# ModExp M\n1234\n\n# ModExp E\n00\n\n# ModExp C\n01\n",
      "# ModExp N\n0F000000000001\n\n# ModExp M\n0000\n\n# ModExp E\n03\n\n# ModExp C\n00\n",
      "# ModAdd N\n0F000000000001\n\n# ModAdd A\n00\n\n# ModAdd B\n1234\n\n# ModAdd C\n1234\n",
      "# ModSub N\n0F000000000001\n\n# ModSub A\n1234\n\n# ModSub B\n00\n\n# ModSub C\n1234\n",
      "# ModRem N\n0F000000000001\n\n# ModRem M\n00\n\n# ModRem C\n00\n",
  };
  for (const char* text : cases) {
    const std::string path = Write("zero.vec", text);
    bool passed = false;
    EXPECT_THAT(RunFiles({path}, true, &passed),
                ElementsAre(StartsWith("Mod"), "(" + path + ") ", MatchesRegex(kKeySuccess), "Passed."))
        << text;
    EXPECT_TRUE(passed) << text;
  }
}

// A folder can be opened like a file but fails on reading, which sets this case apart from a
// missing file. Both commands must log the one line and stop there.
TEST_F(VectorRunners, AFileThatCannotBeReadIsReportedAndNothingIsSent) {
  const std::string folder = dir_.path().string();
  for (const bool math : {false, true}) {
    bool passed = true;
    EXPECT_THAT(RunFiles({folder}, math, &passed), ElementsAre("Error Is a directory reading file " + folder))
        << (math ? "math" : "pk");
    EXPECT_FALSE(passed);
  }
  EXPECT_EQ(daemon_.Stats()[4] + daemon_.Stats()[6], 0u) << "nothing sent to a board";
}

// The title and the result both come from the last tag. 0300 times 5 is 0F00, while the sum would
// be 0305, so passing proves that the board multiplied.
TEST_F(VectorRunners, MathFileOfTwoOperationsRunsTheLastOne) {
  // ModAdd's operands and modulus, then the expected product under a ModMul tag.
  const std::string text = "# ModAdd N\n0F000000000001\n\n# ModAdd A\n0300\n\n# ModAdd B\n05\n\n# ModMul C\n0F00\n";
  const std::string path = Write("mixed.vec", text);
  bool passed = false;
  EXPECT_THAT(RunFiles({path}, true, &passed),
              ElementsAre("ModMul test ", "(" + path + ") ", MatchesRegex(kKeySuccess), "Passed."));
  EXPECT_TRUE(passed);
  // No operation at all: the board refuses it.
  const std::string empty = Write("empty.vec", "\n");
  // Unlike the public-key command, the math command goes on after "Don't know which test" and
  // sends the request, so the board's refusal and the printed fields follow.
  EXPECT_THAT(RunFiles({empty}, true, &passed),
              ElementsAre("Don't know which test do do (" + empty + ")", "(" + empty + ") ", "Key test failed",
                          StartsWith("mcr"), StartsWith("control"), StartsWith("status"), StartsWith("err addr"),
                          StartsWith("Math acceleration returned status="), "Failed."));
  EXPECT_FALSE(passed);
}

TEST_F(VectorRunners, MixedAndMalformedFilesRunNoTest) {
  const std::string rsa = ReadText(Vector("pk/rsa_1024.vec"));
  // Moves the block with the plaintext and ciphertext in front of the key. The same values in
  // their usual order pass, so only the order is at fault here.
  const std::string plainCipherFirst =
      rsa.substr(rsa.find("# RSA Plain,Cipher")) + "\n" + rsa.substr(0, rsa.find("# RSA Plain,Cipher"));
  // Every case must end while the file is being read. Two algorithms in one file clash, values
  // without a key do not decide on a test, and a bad or absent number is reported together with
  // its tag.
  const struct {
    std::string text;
    Matchers lines;
  } cases[] = {
      {plainCipherFirst, {"Problem with input, retval=3 status=1"}},
      {ReadText(Vector("pk/dh_1024.vec")) + "\n" + ReadText(Vector("pk/dsa_1024.vec")),
       {"Problem with input, retval=4 status=2"}},
      {"", {"Don't know which test do do..."}},
      {"\n \n\n", {"Don't know which test do do..."}},
      {"# RSA Plain,Cipher\n01\n02\n", {"Don't know which test do do..."}},
      {"# Nothing\n", {"Unrecognized tag \"# Nothing\".", "Don't know which test do do..."}},
      {"# DH n\nXY\n\n# DH g\n02\n",
       {"Error converting hex character XY", "Bad integer, MSB X not hex!!", "Error reading value for # DH n.",
        "Problem with input, retval=2 status=-1"}},
      {"# DH g\n02\n\n# DH n\n\n", {"No value given for # DH n!!", "Problem with input, retval=-1 status=2"}},
  };
  for (const auto& c : cases) {
    bool passed = true;
    EXPECT_THAT(RunFiles({Write("bad.vec", c.text)}, false, &passed), ElementsAreArray(c.lines)) << c.text;
    EXPECT_FALSE(passed);
  }
  // Checked once after the loop, since the count covers all the cases together.
  EXPECT_EQ(daemon_.Stats()[4] + daemon_.Stats()[6], 0u) << "nothing sent to a board";
}

// The missing file comes first, which shows that the later ones still run, in the order given.
// Their success does not make up for it: the command as a whole fails.
TEST_F(VectorRunners, FilesRunInListOrderAndMissingOnesAreSkipped) {
  const std::string missing = (dir_.path() / "missing.vec").string();
  bool passed = true;
  const auto lines = RunFiles({missing, Vector("pk/rsa_public_only.vec"), Vector("pk/dsa_1024.vec")}, false, &passed);
  EXPECT_FALSE(passed) << "a file that cannot be opened fails the command";
  EXPECT_THAT(lines, ElementsAreArray(Concat({{"Error No such file or directory opening file " + missing,
                                               "RSA test " + Vector("pk/rsa_public_only.vec") + " "},
                                              KeySuccesses(1),
                                              {"Public key encrypt only - no compare", "Passed.",
                                               "DSA test (RNG) " + Vector("pk/dsa_1024.vec") + " "},
                                              KeySuccesses(2),
                                              {"Passed"}})));
  EXPECT_EQ(h_.sheet.inputFiles[0], missing) << "the input path, added before each file";
  EXPECT_EQ(h_.sheet.inputFiles[1], "");
}

TEST_F(VectorRunners, BoardFailureStopsTheTest) {
  // The fault is set on both boards, so the first exponentiation fails whichever board it is sent
  // to.
  daemon_.Command({"inject", "1", "fail-result", "1"});
  daemon_.Command({"inject", "2", "fail-result", "1"});
  bool passed = true;
  // A single failure is listed and then the verdict: the private-key step must not be tried once
  // the public-key step has failed.
  EXPECT_THAT(RunFiles({Vector("pk/rsa_1024.vec")}, false, &passed),
              ElementsAre(StartsWith("RSA test "), "Key test failed", StartsWith("mcr = "), StartsWith("control = "),
                          StartsWith("status = "), StartsWith("err addr = "),
                          MatchesRegex("rsa_mod_exp returned status=[1-9][0-9]*"), "Failed."));
  EXPECT_FALSE(passed);
}

// This test runs no file, so it reads the log from the position that SetUp took.
TEST_F(VectorRunners, RandomNumber) {
  ASSERT_TRUE(h_.page().OnRngTest());
  // 32 bits print as exactly 8 hex digits, so a number with leading zeros must be padded to fit
  // the pattern.
  EXPECT_THAT(h_.LogFrom(start_), ElementsAre(MatchesRegex(kKeySuccess), "Printing BigInt, length = 32 bits...",
                                              MatchesRegex("[0-9a-f]{8}")));
  // With the daemon gone the request itself cannot be carried out, which is a different failure
  // from a board that answers with an error.
  daemon_.Stop();
  // Moves the mark forward, so that the lines of the successful draw are not compared again.
  start_ = h_.log().size();
  EXPECT_FALSE(h_.page().OnRngTest());
  EXPECT_THAT(h_.LogFrom(start_),
              ElementsAre("DeviceIoControl failed", "X RNG -generate returned status=-2", "RNG Generate failed"));
}

}  // namespace
}  // namespace hx::diag::testing
