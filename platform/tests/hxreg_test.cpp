// hxreg end to end: the built program against a private registry folder.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "child_process.hpp"
#include "hx/platform/registry.hpp"
#include "hx/platform/registry_hive.hpp"
#include "scoped_env.hpp"
#include "temp_dir.hpp"

namespace hx::platform::testing {
namespace {

// Runs the built hxreg program and checks its exit status, output and error text, in places
// against what the registry library reads or writes in the test process. Each test has its own
// temporary folder, and HX_REGISTRY_DIR leads both the program and the library to it. The statuses
// expected throughout are 0 for success, 1 for a key or value that is not there, 2 for a usage
// error and 3 for a failure.
class HxregTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* build = std::getenv("HX_BUILD_DIR");
    // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs with an empty
    // program_.
    ASSERT_NE(build, nullptr) << "HX_BUILD_DIR is not set (run the test through CTest)";
    program_ = std::string(build) + "/bin/hxreg";
  }

  ProgramResult Hxreg(std::vector<std::string> args) const {
    // RunProgram takes the whole command line, so the program's path goes in front of the
    // arguments.
    args.insert(args.begin(), program_);
    return RunProgram(args);
  }

  std::string program_;
  TempDir dir_;
  // Must stay below dir_: members are built in order and destroyed in reverse, so the folder
  // exists before its path is taken and outlasts the setting.
  ScopedEnv registryDir_{"HX_REGISTRY_DIR", dir_.path().string()};
};

TEST_F(HxregTest, SetGetListDelete) {
  const std::string key = "Software\\Tarvell\\Helixor\\hxdiag";
  struct Set {
    std::vector<std::string> args;
    std::string printed;  // what get prints afterwards
  } sets[] = {
      {{"TestTools", "sz", "on"}, "on\n"},
      {{"Count", "dword", "42"}, "0x0000002a\n"},
      {{"Mask", "dword", "0xFFFFFFFF"}, "0xffffffff\n"},
      {{"Blob", "binary", "00 ff:7F"}, "00ff7f\n"},
      {{"Line", "sz", "a\tb\nc\\"}, "a\tb\nc\\\n"},
  };
  // Each value is set through HKCU and read back through hkey_current_user, so both spellings must
  // reach the same hive. Get prints one fixed form whatever was typed: 42 comes back as
  // 0x0000002a, and "00 ff:7F" as 00ff7f.
  for (const Set& s : sets) {
    std::vector<std::string> args = {"set", "HKCU", key};
    args.insert(args.end(), s.args.begin(), s.args.end());
    ProgramResult set = Hxreg(args);
    ASSERT_EQ(set.status, 0) << set.err;
    ProgramResult get = Hxreg({"get", "hkey_current_user", key, s.args[0]});
    EXPECT_EQ(get.status, 0) << get.err;
    EXPECT_EQ(get.out, s.printed);
  }
  ASSERT_EQ(Hxreg({"set", "HKCU", key + "\\Sub", "x", "dword", "1"}).status, 0);

  // What the program wrote is what the library reads.
  EXPECT_EQ(RegGetValue(Hive::CurrentUser, key, "count")->AsDword(), 42u);
  EXPECT_EQ(RegGetValue(Hive::CurrentUser, key, "Blob")->data, (std::vector<std::uint8_t>{0x00, 0xff, 0x7f}));

  ProgramResult list = Hxreg({"list", "HKCU", key});
  EXPECT_EQ(list.status, 0) << list.err;
  // Values come first, in the order they were set, then subkeys. List escapes the tab, line end
  // and backslash that get printed raw above, since a raw tab or line end would break its columns
  // and lines.
  EXPECT_EQ(list.out,
            "TestTools\tsz\ton\n"
            "Count\tdword\t0x0000002a\n"
            "Mask\tdword\t0xffffffff\n"
            "Blob\tbinary\t00ff7f\n"
            "Line\tsz\ta\\tb\\nc\\\\\n"
            "Sub\tkey\n");

  // The value was set as Count, so deleting COUNT shows that letter case does not matter. The
  // second delete below finds nothing left and exits with 1.
  EXPECT_EQ(Hxreg({"delete", "HKCU", key, "COUNT"}).status, 0);
  ProgramResult gone = Hxreg({"get", "HKCU", key, "Count"});
  EXPECT_EQ(gone.status, 1);
  EXPECT_EQ(gone.out, "");
  EXPECT_NE(gone.err.find("Count"), std::string::npos) << gone.err;
  EXPECT_EQ(Hxreg({"delete", "HKCU", key, "Count"}).status, 1);

  // This key lies two levels above the one holding the values and is not emptied first. The
  // failing list after it shows that the whole branch went, while the parent, Software, stays.
  EXPECT_EQ(Hxreg({"delete", "HKCU", "Software\\Tarvell"}).status, 0);
  EXPECT_EQ(Hxreg({"list", "HKCU", key}).status, 1);
  EXPECT_EQ(Hxreg({"delete", "HKCU", "Software\\Tarvell"}).status, 1);
  // An empty path names the root of the hive.
  ProgramResult top = Hxreg({"list", "HKCU", ""});
  EXPECT_EQ(top.status, 0);
  EXPECT_EQ(top.out, "Software\tkey\n");
}

TEST_F(HxregTest, ReadsWhatTheLibraryWrote) {
  // The 9 counts three letters, a tab, four letters and the byte 01.
  const std::string awkward = std::string("tab\there\x01", 9);
  ASSERT_TRUE(RegSetValue(Hive::LocalMachine, "K", awkward, RegValue::String("v\nw")));
  ProgramResult list = Hxreg({"list", "HKLM", "k"});
  EXPECT_EQ(list.status, 0) << list.err;
  // Tab and line end have short escapes, while the byte 01 is shown as \x01. The key was written
  // as K and is listed here as k.
  EXPECT_EQ(list.out, "tab\\there\\x01\tsz\tv\\nw\n");
  EXPECT_EQ(Hxreg({"get", "HKLM", "K", awkward}).out, "v\nw\n");
}

TEST_F(HxregTest, UsageErrorsExitWithTwoAndSayWhatIsWrong) {
  // Among the rows, 4294967296 is one more than a dword can hold, abc has an odd number of hex
  // digits, 0g has a digit that is not hex, and a lone backslash names the root, which cannot be
  // deleted.
  const std::vector<std::vector<std::string>> usageErrors = {
      {},
      {"frobnicate"},
      {"get", "HKLM", "K"},
      {"get", "HKXX", "K", "v"},
      {"set", "HKLM", "K", "v", "qword", "1"},
      {"set", "HKLM", "K", "v", "dword"},
      {"set", "HKLM", "K", "v", "dword", "12x"},
      {"set", "HKLM", "K", "v", "dword", "4294967296"},
      {"set", "HKLM", "K", "v", "dword", "--", "-1"},
      {"set", "HKLM", "K", "v", "dword", ""},
      {"set", "HKLM", "K", "v", "binary", "abc"},
      {"set", "HKLM", "K", "v", "binary", "0g"},
      {"delete", "HKLM", "\\"},
      {"list", "HKLM"},
      {"list", "HKLM", "K", "extra"},
  };
  for (const std::vector<std::string>& args : usageErrors) {
    std::string shown;
    for (const std::string& arg : args) shown += "[" + arg + "] ";
    ProgramResult result = Hxreg(args);
    EXPECT_EQ(result.status, 2) << shown << result.err;
    EXPECT_NE(result.err.find("hxreg: "), std::string::npos) << shown << result.err;
  }
  // The hive's file must not even exist, which shows that the bad set commands were refused before
  // anything was written.
  EXPECT_FALSE(std::filesystem::exists(RegHiveFile(Hive::LocalMachine)));
}

TEST_F(HxregTest, HelpAndVersion) {
  ProgramResult help = Hxreg({"--help"});
  EXPECT_EQ(help.status, 0);
  // Looks for key words only, so the rest of the help text can be reworded without touching the
  // test.
  for (const char* word : {"get", "set", "delete", "list", "HX_REGISTRY_DIR", "Exit status"}) {
    EXPECT_NE(help.out.find(word), std::string::npos) << word;
  }
  ProgramResult setHelp = Hxreg({"set", "--help"});
  EXPECT_EQ(setHelp.status, 0);
  EXPECT_NE(setHelp.out.find("TYPE"), std::string::npos) << setHelp.out;
  ProgramResult version = Hxreg({"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_FALSE(version.out.empty());
}

TEST_F(HxregTest, ADamagedHiveIsAFailureNotAMissingValue) {
  // Writes a good hive first, so that the folder and file are there for the stream below to
  // overwrite with text that ends right after a key line.
  ASSERT_TRUE(RegSetValue(Hive::LocalMachine, "K", "v", RegValue::Dword(1)));
  {
    std::ofstream out(RegHiveFile(Hive::LocalMachine), std::ios::trunc);
    out << "helixor-registry 1\nkey \"K\"\n";
  }
  // Reads and changes alike must exit with 3. A status of 1 would tell a calling script that the
  // value is merely absent.
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{"get", "HKLM", "K", "v"},
                                             {"list", "HKLM", "K"},
                                             {"set", "HKLM", "K", "w", "sz", "x"},
                                             {"delete", "HKLM", "K", "v"},
                                             {"delete", "HKLM", "K"}}) {
    ProgramResult result = Hxreg(args);
    EXPECT_EQ(result.status, 3) << args[0] << ": " << result.err;
    EXPECT_NE(result.err.find("damaged"), std::string::npos) << result.err;
  }
}

TEST_F(HxregTest, OutputThatCannotBeWrittenFailsTheCommand) {
  ASSERT_TRUE(RegSetValue(Hive::LocalMachine, "K", "v", RegValue::Dword(1)));
  for (const std::string command : {"get HKLM K v", "list HKLM K"}) {
    // On Linux /dev/full can be opened but fails writes with "No space left on device", so the
    // lookup works and only printing its result fails. The shell is needed for the redirection.
    ProgramResult result = RunProgram({"/bin/sh", "-c", program_ + " " + command + " >/dev/full"});
    EXPECT_EQ(result.status, 3) << command << ": " << result.err;
    EXPECT_EQ(result.err, "hxreg: cannot write the output: No space left on device\n") << command;
  }
}

TEST_F(HxregTest, RefusesAnUnknownWindowsVersion) {
  // The command itself is well formed, so the status comes from the version alone.
  // CurrentOsVersion would carry on as xp with this value; the program has to stop instead and
  // name it.
  ScopedEnv version("HX_OS_VERSION", "win10");
  ProgramResult result = Hxreg({"list", "HKLM", ""});
  EXPECT_EQ(result.status, 2);
  EXPECT_NE(result.err.find("win10"), std::string::npos) << result.err;
}

}  // namespace
}  // namespace hx::platform::testing
