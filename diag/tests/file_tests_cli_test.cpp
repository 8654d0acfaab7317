// hxdiag pk, math, rng and crypto end to end: build/bin/hxdiag against a private
// hxboardd, on the sample files of tests/vectors.
#include <fcntl.h>
#include <sys/stat.h>

#include <sstream>

#include "file_tests_support.hpp"
#include "hx/platform/unique_fd.hpp"

namespace hx::diag::testing {
namespace {

using hx::platform::testing::ScopedEnv;
using hx::testing::RunResult;
using ::testing::AllOf;
using ::testing::AnyOf;
using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using ::testing::Not;

// Splits at newlines as std::getline does: a newline at the end adds no empty last entry, while
// empty lines in between are kept, so "a\n\nb\n" gives "a", "", "b". The tests below that count or
// index lines depend on this. Contains with a plain string on the result compares whole lines, not
// parts of them.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

// The members are built in the order declared and destroyed in reverse. The temporary folders must
// come before the ScopedEnv members that name them, and the environment is in place before
// registry_ and daemon_ are constructed, so keep this order when adding a member.
class FileTestsCli : public ::testing::Test {
 protected:
  // Takes the arguments by value, since it puts the program's path in front of them; the caller's
  // vector stays as it was and can be used for another run.
  RunResult Hxdiag(std::vector<std::string> args) {
    args.insert(args.begin(), hx::testing::ProgramPath("hxdiag").string());
    return hx::testing::Run(args);
  }
  // XDG_STATE_HOME points here, so a log saved without a name lands in this folder, under
  // helixor/hxdiag.log, and not in the home of whoever runs the tests.
  hx::testing::TempDir state_;
  // Stays empty: HX_LIB_DIR names it, so there is no library to be found in that folder.
  hx::testing::TempDir noLibraries_;
  ScopedEnv stateEnv_{"XDG_STATE_HOME", state_.path().string()};
  ScopedEnv libEnv_{"HX_LIB_DIR", noLibraries_.path().string()};
  ScopedEnv osEnv_{"HX_OS_VERSION", std::nullopt};
  hx::testing::TestRegistry registry_;
  hx::testing::TempDir dir_;
  hx::testing::TestDaemon daemon_;
};

TEST_F(FileTestsCli, PublicKeyAndMathSamplesPass) {
  auto pk = Hxdiag({"pk", Vector("pk/dh_1024.vec"), Vector("pk/rsa_1024.vec"), Vector("pk/rsap_2048.vec"),
                    Vector("pk/dsa_1024.vec")});
  EXPECT_EQ(pk.status, 0) << pk.output;
  // "Passed." and "Passed" are two different lines here, because Contains wants an equal line; the
  // one with the full stop does not satisfy the other.
  EXPECT_THAT(Lines(pk.output), AllOf(Contains("Passed."), Contains("Passed"), Not(Contains("Failed."))));
  auto math = Hxdiag({"math", Vector("math/modadd.vec"), Vector("math/modinv_times_2048.vec")});
  EXPECT_EQ(math.status, 0) << math.output;
  // The space at the end belongs to the printed line, and without it the whole-line comparison
  // would not match.
  EXPECT_THAT(Lines(math.output), AllOf(Contains("ModAdd test "), Contains("ModInv test ")));
}

TEST_F(FileTestsCli, OneFailingFileFailsTheCommand) {
  const std::string bad = (dir_.path() / "bad.vec").string();
  // A well-formed file with a wrong answer: N is 0F, that is 15, and 1 + 1 mod 15 is 2, but C says
  // 03. So the test fails on the values and not on reading the file.
  WriteText(bad, "# ModAdd N\n0F\n\n# ModAdd A\n01\n\n# ModAdd B\n01\n\n# ModAdd C\n03\n");
  // The good file comes first and the bad one second, so the output has to show both verdicts, and
  // a single failure is enough for status 1.
  auto run = Hxdiag({"math", Vector("math/modmul.vec"), bad});
  EXPECT_EQ(run.status, 1);
  EXPECT_THAT(Lines(run.output), AllOf(Contains("Passed."), Contains("Output values disagree!!"), Contains("Failed.")));
  auto missing = Hxdiag({"pk", (dir_.path() / "missing.vec").string()});
  EXPECT_EQ(missing.status, 1);
  // The middle of this text is the system's message for ENOENT.
  EXPECT_THAT(missing.output, HasSubstr("Error No such file or directory opening file "));
}

TEST_F(FileTestsCli, MoreFilesThanTheListHoldsAreRefused) {
  std::vector<std::string> args = {"pk"};
  // The same name 101 times: repeated names are counted one by one, so the selection is one over
  // the limit of 100.
  for (int i = 0; i < 101; ++i) args.push_back(Vector("pk/rsa_public_only.vec"));
  auto run = Hxdiag(args);
  EXPECT_EQ(run.status, 1);
  EXPECT_THAT(Lines(run.output), Contains("Too many files selected: 101, at most 100 are tested at once"));
  // The whole selection is refused; the first 100 files are not tested either.
  EXPECT_THAT(run.output, Not(HasSubstr("RSA test")));
}

TEST_F(FileTestsCli, RandomNumber) {
  auto run = Hxdiag({"rng"});
  EXPECT_EQ(run.status, 0) << run.output;
  // The 32 bits are printed as 8 hexadecimal digits of 4 bits each. The value is random, so only
  // its form can be checked, and MatchesRegex must match the entire line.
  EXPECT_THAT(Lines(run.output),
              AllOf(Contains("Printing BigInt, length = 32 bits..."), Contains(MatchesRegex("[0-9a-f]{8}"))));
}

TEST_F(FileTestsCli, PacketTestWithTheDefaultsAndTheDump) {
  const std::string out = (dir_.path() / "out.bin").string();
  auto run = Hxdiag({"crypto", "--in", Vector("packet/plain_1024.bin"), "--out", out, "--expect",
                     Vector("packet/des_defaults.exp"), "--dump"});
  EXPECT_EQ(run.status, 0) << run.output;
  const auto lines = Lines(run.output);
  // 132 lines: the timing line and the compare line, the two file names, then 128 lines of dump.
  // The count is asserted, not expected, because the checks below index into lines.
  ASSERT_EQ(lines.size(), 2u + 2u + 128u) << run.output;
  EXPECT_THAT(lines[0], MatchesRegex(kCryptoSuccess));
  EXPECT_EQ(lines[1], "Compare successful");
  EXPECT_EQ(lines[2], "Output File: " + out);
  EXPECT_EQ(lines[3], "Expected Results File: " + Vector("packet/des_defaults.exp"));
  // lines[4] is the first line of the dump; its 36 tabs pin down the column layout.
  EXPECT_EQ(std::count(lines[4].begin(), lines[4].end(), '\t'), 36);
  // Reads both files again, so that the test does not rest on the program's own "Compare
  // successful".
  EXPECT_EQ(ReadText(out), ReadText(Vector("packet/des_defaults.exp")));
}

TEST_F(FileTestsCli, PacketTestOptions) {
  // The keys are looked up with at(), so a name that is absent from options.txt throws and fails
  // the test here, where operator[] would hand an empty key to the command.
  const auto sample = SampleKeys();
  const std::vector<std::string> keys = {"--iv",           sample.at("iv"), "--key",
                                         sample.at("key"), "--auth-key",    sample.at("auth-key")};
  const std::string out = (dir_.path() / "out.bin").string();
  // Appends the sample vector and keys to a copy of the arguments; the runs below differ only in
  // what they pass in.
  auto with = [&](std::vector<std::string> args) {
    args.insert(args.end(), keys.begin(), keys.end());
    return Hxdiag(args);
  };
  auto decode = with({"crypto", "--in", Vector("packet/3des_md5_2.exp"), "--out", out, "--expect",
                      Vector("packet/plain_1024.bin"), "--packets", "2", "--direction", "decode", "--cipher", "3des",
                      "--auth", "md5"});
  EXPECT_EQ(decode.status, 0) << decode.output;
  // The cipher is frozen while the direction is none: 3DES on the line does not apply.
  auto none =
      with({"crypto", "--in", Vector("packet/des_sha1_4.exp"), "--out", out, "--expect", Vector("packet/des_4.exp"),
            "--packets", "4", "--direction", "none", "--cipher", "3des", "--auth", "sha1"});
  EXPECT_EQ(none.status, 0) << none.output;
  // A mismatch fails.
  auto wrong = with({"crypto", "--in", Vector("packet/plain_1024.bin"), "--out", out, "--expect",
                     Vector("packet/des_4.exp"), "--packets", "2"});
  // A failed comparison gives status 1, the status of a run that went wrong; status 2 is kept for
  // a command line that is refused.
  EXPECT_EQ(wrong.status, 1);
  EXPECT_THAT(Lines(wrong.output), Contains("Compare failed"));
  // Refused counts.
  auto zero = Hxdiag({"crypto", "--in", Vector("packet/plain_1024.bin"), "--out", out, "--packets", "0"});
  // 0 is a proper integer, so it gets past the parsing that refuses "four" with status 2 in
  // PacketTestUsageErrors, and fails with status 1 instead.
  EXPECT_EQ(zero.status, 1);
  EXPECT_THAT(zero.output, HasSubstr("abort:  packet count 0"));
}

TEST_F(FileTestsCli, RelativeNamesMeanTheFolderTheCommandStartedIn) {
  // The input dialog makes the input's folder current; names on the line are still
  // those of the working folder.
  CurrentDirectoryGuard cwd;
  const std::string plain = ReadText(Vector("packet/plain_1024.bin"));
  const std::string expected = ReadText(Vector("packet/des_defaults.exp"));
  std::filesystem::create_directories(dir_.path() / "demo");
  // The input and the output of the first run are both called data.bin, in different folders. If
  // the output name were resolved after demo became current, the run would write over its own
  // input, and expected.enc would not be found there.
  WriteText(dir_.path() / "demo" / "data.bin", plain);
  WriteText(dir_.path() / "expected.enc", expected);
  // The command inherits this folder as the one it starts in. The guard is a local, so it leaves
  // the folder again before the fixture removes dir_.
  std::filesystem::current_path(dir_.path());
  auto run = Hxdiag({"crypto", "--in", "demo/data.bin", "--out", "data.bin", "--expect", "expected.enc"});
  EXPECT_EQ(run.status, 0) << run.output;
  // Compared inside EXPECT_TRUE so that a failure prints the short message and not the binary
  // contents of both files.
  EXPECT_TRUE(ReadText(dir_.path() / "demo" / "data.bin") == plain) << "the input was changed";
  EXPECT_TRUE(ReadText(dir_.path() / "data.bin") == expected) << "not the output expected";
  // An absolute output name together with relative input and expected names: each has to be
  // resolved by itself.
  const std::string absoluteOut = (dir_.path() / "demo" / "o.bin").string();
  run = Hxdiag({"crypto", "--in", "demo/data.bin", "--out", absoluteOut, "--expect", "expected.enc"});
  EXPECT_EQ(run.status, 0) << run.output;
  EXPECT_THAT(Lines(run.output), Contains("Compare successful"));
  // The same file for output and expected results is refused, and left as it was.
  run = Hxdiag({"crypto", "--in", "demo/data.bin", "--out", "expected.enc", "--expect", "expected.enc"});
  EXPECT_EQ(run.status, 1);
  EXPECT_THAT(run.output, HasSubstr("is the expected-results file"));
  // Had the run gone ahead, it would have overwritten the expected results and then compared the
  // file with itself, which matches whatever was written.
  EXPECT_TRUE(ReadText(dir_.path() / "expected.enc") == expected) << "the expected results were changed";
}

TEST_F(FileTestsCli, SaveLogSavesTheWholeLogOfTheRun) {
  CurrentDirectoryGuard cwd;
  std::filesystem::current_path(dir_.path());
  auto run = Hxdiag({"math", "--save-log=math.log", Vector("math/modadd.vec")});
  EXPECT_EQ(run.status, 0) << run.output;
  const auto saved = Lines(ReadText(dir_.path() / "math.log"));
  // The version line is logged at start-up, before the test's lines, so finding it shows that the
  // saved log does not begin with the test.
  EXPECT_THAT(saved, AllOf(Contains(::testing::StartsWith("Helixor driver version: ")), Contains("ModAdd test "),
                           Contains("Passed.")))
      << "the start-up's lines and the test's";
  // The log was given as a bare name, yet the output must show its full path.
  EXPECT_THAT(run.output, HasSubstr((dir_.path() / "math.log").string()));
  // Without a name: the Save Log button's file.
  run = Hxdiag({"rng", "--save-log"});
  EXPECT_EQ(run.status, 0) << run.output;
  EXPECT_THAT(Lines(ReadText(state_.path() / "helixor" / "hxdiag.log")),
              Contains("Printing BigInt, length = 32 bits..."));
  // A saved log is replaced without asking.
  run = Hxdiag({"rng", "--save-log", "math.log"});
  // math.log was saved by hxdiag in the first run above, which is why no --overwrite-log is
  // needed; a foreign file would be refused.
  EXPECT_EQ(run.status, 0) << run.output;
  EXPECT_THAT(Lines(ReadText(dir_.path() / "math.log")), Contains("Printing BigInt, length = 32 bits..."));
  // A log that cannot be written fails the command.
  run = Hxdiag({"rng", "--save-log", "/dev/full", "--overwrite-log"});
  // /dev/full can be opened, but writes to it fail with "no space left on device". The error
  // therefore comes from the writing, with status 1, and not from the check of the name, which
  // gives 2.
  EXPECT_EQ(run.status, 1);
  EXPECT_THAT(run.output, HasSubstr("Couldn't save the log"));
}

// The log never takes a file the command reads or writes, by any name (./, .., a
// symbolic or a hard link); it goes only into a folder that exists, and replaces a
// file that is not a saved log only with --overwrite-log. A refused destination is a
// usage error: nothing runs, nothing is written or created.
TEST_F(FileTestsCli, SaveLogRefusesTheCommandsFilesAndForeignFiles) {
  namespace fs = std::filesystem;
  CurrentDirectoryGuard cwd;
  fs::current_path(dir_.path());
  const fs::path d = dir_.path();
  fs::copy_file(Vector("pk/rsa_public_only.vec"), d / "a.vec");
  // Same contents as a.vec but another file. The cases that test one and name the other for the
  // log show that identity counts, not contents.
  fs::copy_file(Vector("pk/rsa_public_only.vec"), d / "b.vec");
  fs::copy_file(Vector("packet/plain_1024.bin"), d / "in.bin");
  fs::copy_file(Vector("packet/des_defaults.exp"), d / "exp.bin");
  fs::create_directory(d / "sub");
  fs::create_symlink(d / "a.vec", d / "sub" / "link.vec");
  // A hard link has no target to follow, so tidying up the path cannot reveal that this is a.vec;
  // only the file's identity can.
  fs::create_hard_link(d / "a.vec", d / "hard.vec");
  WriteText(d / "notes.txt", "my notes\n");
  // The link itself lies in an existing folder but points into one that does not exist. The
  // message expected below names gone, the folder of the link's target.
  fs::create_symlink(d / "gone" / "x.log", d / "dangling.log");
  // A reader holds the named pipe open, so that a log written into it would not wait.
  ASSERT_EQ(::mkfifo((d / "pipe").c_str(), 0600), 0);
  // O_NONBLOCK lets this open return at once although nobody has the pipe open for writing. The
  // descriptor must stay open until the cases have run.
  const hx::platform::UniqueFd reader(::open((d / "pipe").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  ASSERT_TRUE(reader.valid());
  // out.bin does not exist yet, so the case that names it as sub/../out.bin can be recognised only
  // by its path, there being no file to compare.
  const std::vector<std::string> crypto = {"crypto", "--in", "in.bin", "--out", "out.bin", "--expect", "exp.bin"};
  // Inserts the options right after the command word, at index 1, so args must not be empty; the
  // shared crypto line is copied, not changed.
  auto with = [](std::vector<std::string> args, std::initializer_list<std::string> more) {
    args.insert(args.begin() + 1, more);
    return args;
  };
  // Several cases add --overwrite-log and are refused all the same: the option gives leave to
  // replace a foreign file, but not one of the command's own files or a named pipe.
  const struct {
    std::vector<std::string> args;
    std::string says;
  } cases[] = {
      // --save-log took the first file's name: a.vec is not a log.
      {{"pk", "--save-log", "a.vec", "b.vec"}, "a.vec: the file exists and is not a test log saved by hxdiag"},
      {{"pk", "a.vec", "--save-log", "a.vec"}, "a.vec: it is a test-vector file of the command"},
      {{"pk", "b.vec", "a.vec", "--save-log", "./sub/../a.vec", "--overwrite-log"},
       "./sub/../a.vec: it is a test-vector file of the command"},
      {{"pk", "a.vec", "--save-log", "sub/link.vec"}, "sub/link.vec: it is a test-vector file of the command"},
      {{"math", "a.vec", "--save-log", "hard.vec", "--overwrite-log"}, "hard.vec: it is a test-vector file"},
      {with(crypto, {"--save-log=in.bin"}), "in.bin: it is the input file"},
      {with(crypto, {"--save-log=./exp.bin", "--overwrite-log"}), "./exp.bin: it is the expected-results file"},
      {with(crypto, {"--save-log=sub/../out.bin"}), "sub/../out.bin: it is the output file"},
      {{"pk", "b.vec", "--save-log", "notes.txt"}, "notes.txt: the file exists and is not a test log"},
      {{"rng", "--save-log", "sub"}, "sub: it is a folder"},
      {{"rng", "--save-log=" + (d / "nonexistent" / "dir" / "x.log").string()},
       "the folder " + (d / "nonexistent" / "dir").string() + " does not exist"},
      {{"rng", "--save-log", "dangling.log"}, "the folder " + (d / "gone").string() + " does not exist"},
      {{"rng", "--save-log", "pipe", "--overwrite-log"}, "pipe: it is a named pipe, not a file"},
  };
  // The cases share one folder and may run in a row only because a refusal leaves it untouched.
  // Each needs at least two arguments, as the failure messages print args[0] and args[1].
  for (const auto& c : cases) {
    auto run = Hxdiag(c.args);
    EXPECT_EQ(run.status, 2) << c.args[0] << " " << c.args[1] << ":\n" << run.output;
    EXPECT_THAT(run.output, AllOf(HasSubstr("hxdiag: --save-log "), HasSubstr(c.says)))
        << c.args[0] << " " << c.args[1];
    // One telltale text each for pk, crypto and rng.
    EXPECT_THAT(run.output, Not(AnyOf(HasSubstr("RSA test"), HasSubstr("Compare"), HasSubstr("Printing BigInt"))))
        << "nothing runs";
  }
  EXPECT_EQ(ReadText(d / "a.vec"), ReadText(Vector("pk/rsa_public_only.vec")));
  EXPECT_EQ(ReadText(d / "in.bin"), ReadText(Vector("packet/plain_1024.bin")));
  EXPECT_EQ(ReadText(d / "exp.bin"), ReadText(Vector("packet/des_defaults.exp")));
  EXPECT_EQ(ReadText(d / "notes.txt"), "my notes\n");
  // Neither the packet test's output nor a log under that name may have appeared.
  EXPECT_FALSE(fs::exists(d / "out.bin"));
  EXPECT_FALSE(fs::exists(d / "nonexistent"));

  // The operator says so: the foreign file is replaced by the log.
  auto run = Hxdiag({"pk", "b.vec", "--save-log", "notes.txt", "--overwrite-log"});
  EXPECT_EQ(run.status, 0) << run.output;
  // This run has to come last, because it replaces notes.txt, whose old text is checked above.
  EXPECT_THAT(Lines(ReadText(d / "notes.txt")),
              AllOf(Contains(::testing::StartsWith("Helixor driver version: ")), Contains("Passed.")));
}

TEST_F(FileTestsCli, PacketTestUsageErrors) {
  const std::string out = (dir_.path() / "out.bin").string();
  const std::string in = Vector("packet/plain_1024.bin");
  // "0011" consists of valid digits but is too short, while the 48 letters g are not hexadecimal
  // digits at all; both must lead to the message that asks for hexadecimal.
  const struct {
    std::vector<std::string> args;
    const char* says;
  } cases[] = {
      {{"crypto", "--in", in}, "--out"},
      {{"crypto", "--in", in, "--out", out, "--iv", "0011"}, "hexadecimal"},
      {{"crypto", "--in", in, "--out", out, "--key", std::string(48, 'g')}, "hexadecimal"},
      {{"crypto", "--in", in, "--out", out, "--direction", "sideways"}, "sideways"},
      {{"crypto", "--in", in, "--out", out, "--packets", "four"},
       "hxdiag: crypto: --packets: Please enter an integer."},
      {{"crypto", "--in", in, "--out", out, "--fragments", "1.5"},
       "hxdiag: crypto: --fragments: Please enter an integer."},
      {{"pk"}, "FILE"},
  };
  for (const auto& c : cases) {
    auto run = Hxdiag(c.args);
    EXPECT_EQ(run.status, 2) << run.output;
    EXPECT_THAT(run.output, HasSubstr(c.says));
  }
  // The cases that give an output name use this same path, so one look after the loop covers them.
  EXPECT_FALSE(std::filesystem::exists(out)) << "nothing run";
}

}  // namespace
}  // namespace hx::diag::testing
