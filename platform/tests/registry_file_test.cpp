// Hive files: where they are, and how damaged ones are treated.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "registry_test_fixture.hpp"

namespace hx::platform::testing {
namespace {

namespace fs = std::filesystem;

// Puts hive files on disk by hand, then checks what the registry calls make of them: damaged, cut
// off, replaced by a folder, missing, or written in a loose layout. RegCheckHive is the judge
// throughout, returning a message for a damaged hive and nothing for a good or missing one. Other
// tests cover what a write does around the file: leftover temporary files, file modes, and the
// folder chosen from the environment. The fixture's dir_ holds both hives unless a test changes
// the variables.
constexpr const char* kValidHead = "helixor-registry 1\nkey \"K\"\n";

// Asserts that the hive is treated as damaged: reads find nothing, writes are refused
// with a message naming the file, and the file is left exactly as it was.
void ExpectDamagedHiveIsLeftAlone(const fs::path& file, const std::string& label) {
  SCOPED_TRACE(label);
  // Taken in binary mode before any call, so the comparison at the end catches even a changed line
  // end.
  const std::string before = [&] {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }();
  std::optional<std::string> damage = RegCheckHive(Hive::LocalMachine);
  ASSERT_TRUE(damage);
  EXPECT_NE(damage->find(file.string()), std::string::npos) << *damage;
  EXPECT_FALSE(RegGetValue(Hive::LocalMachine, "K", "v"));
  EXPECT_FALSE(RegKeyExists(Hive::LocalMachine, "K"));
  // Even the root key is absent here, while a missing hive file still has one. Callers can so tell
  // a damaged hive from an empty one.
  EXPECT_FALSE(RegKeyExists(Hive::LocalMachine, ""));
  EXPECT_FALSE(RegListValues(Hive::LocalMachine, "K"));
  EXPECT_TRUE(RegListSubkeys(Hive::LocalMachine, "").empty());

  std::string error;
  EXPECT_FALSE(RegSetValue(Hive::LocalMachine, "K", "new", RegValue::Dword(1), &error));
  EXPECT_NE(error.find(file.string()), std::string::npos) << error;
  EXPECT_NE(error.find("not changed"), std::string::npos) << error;
  // Both deletes name things that some of the damaged files seem to contain, yet they must fail as
  // the set does and leave the file alone.
  EXPECT_FALSE(RegDeleteValue(Hive::LocalMachine, "K", "v", &error));
  EXPECT_FALSE(RegDeleteKey(Hive::LocalMachine, "K", &error));

  std::ifstream in(file, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), before);
}

TEST_F(PlatformRegistryTest, DamagedHiveFilesAreReadAsNothingAndNeverOverwritten) {
  // A std::string, so that the rows can append to it with +.
  const std::string head = kValidHead;
  // Rows built on `head` start with a good header and key line, which leaves the text after it as
  // the cause of the refusal. Backslashes are escaped twice, for C++ and for the file: the "key
  // before its parent" row puts A\\B in the file, meaning B under A, with no line for A before it.
  // Keys and values that differ only in case count as duplicates.
  struct Case {
    const char* label;
    std::string contents;
  } cases[] = {
      {"empty file", ""},
      {"not a hive", "hello world\n"},
      {"wrong version", "helixor-registry 2\nend\n"},
      {"no end line", head + "  value \"v\" dword 0x00000001\n"},
      {"text after end", head + "end\nkey \"X\"\n"},
      {"last line without line end", head + "end"},
      {"windows line ends", "helixor-registry 1\r\nend\r\n"},
      {"unknown type", head + "  value \"v\" qword 0x0000000000000001\nend\n"},
      {"short dword", head + "  value \"v\" dword 0x1\nend\n"},
      {"dword not hex", head + "  value \"v\" dword 0x0000000g\nend\n"},
      {"odd binary", head + "  value \"v\" binary \"abc\"\nend\n"},
      {"binary not hex", head + "  value \"v\" binary \"zz\"\nend\n"},
      {"quote in the wrong place", head + "  value \"v sz \"x\"\nend\n"},
      {"bad escape", head + "  value \"v\\q\" sz \"x\"\nend\n"},
      {"short hex escape", head + "  value \"v\\x4\" sz \"x\"\nend\n"},
      {"raw control byte in quotes", head + "  value \"v\x01\" sz \"x\"\nend\n"},
      {"trailing text", head + "  value \"v\" sz \"x\" extra\nend\n"},
      {"value before any key", "helixor-registry 1\n  value \"v\" sz \"x\"\nend\n"},
      {"same value twice (any case)", head + "  value \"v\" sz \"x\"\n  value \"V\" sz \"y\"\nend\n"},
      {"same key twice", head + "key \"k\"\nend\n"},
      {"key before its parent", "helixor-registry 1\nkey \"A\\\\B\"\nend\n"},
      {"empty key name", head + "key \"K\\\\\"\nend\n"},
      {"unknown line", head + "delete \"K\"\nend\n"},
  };
  const fs::path file = RegHiveFile(Hive::LocalMachine);
  for (const Case& c : cases) {
    WriteFile(file, c.contents);
    ExpectDamagedHiveIsLeftAlone(file, c.label);
  }
}

TEST_F(PlatformRegistryTest, EveryCutOffCopyOfAHiveIsRecognised) {
  // The line break inside the value checks that it is stored escaped; the cuts below also fall
  // within that escape.
  ASSERT_TRUE(RegSetValue(Hive::LocalMachine, "Software\\A", "text", RegValue::String("line1\nline2")));
  ASSERT_TRUE(RegSetValue(Hive::LocalMachine, "Software\\A", "n", RegValue::Dword(5)));
  ASSERT_TRUE(RegSetValue(Hive::LocalMachine, "Software\\B", "blob", RegValue::Binary(AllByteValues())));
  const fs::path file = RegHiveFile(Hive::LocalMachine);
  const std::string whole = ReadFile(file);
  // Runs from the empty file up to one byte short of the whole. The last cut drops just the line
  // end after "end", and that too must be noticed, as otherwise a reader could take a partial
  // write for a full one.
  for (std::size_t length = 0; length < whole.size(); ++length) {
    WriteFile(file, whole.substr(0, length));
    ASSERT_TRUE(RegCheckHive(Hive::LocalMachine)) << "cut at " << length << " of " << whole.size();
  }
  // Putting the full text back shows that the cuts, and not the contents, caused the refusals.
  WriteFile(file, whole);
  EXPECT_EQ(RegCheckHive(Hive::LocalMachine), std::nullopt);
  EXPECT_EQ(RegGetValue(Hive::LocalMachine, "Software\\A", "n")->AsDword(), 5u);
}

TEST_F(PlatformRegistryTest, AFolderInPlaceOfTheHiveFileIsRefused) {
  fs::create_directories(RegHiveFile(Hive::LocalMachine));
  EXPECT_TRUE(RegCheckHive(Hive::LocalMachine));
  std::string error;
  EXPECT_FALSE(RegSetValue(Hive::LocalMachine, "K", "v", RegValue::Dword(1), &error));
  // The refused write must not have removed the folder or put a file in its place.
  EXPECT_TRUE(fs::is_directory(RegHiveFile(Hive::LocalMachine)));
}

TEST_F(PlatformRegistryTest, AMissingHiveIsEmptyAndAHandWrittenOneIsRead) {
  EXPECT_EQ(RegCheckHive(Hive::CurrentUser), std::nullopt);
  // Indentation may be spaces, a tab or nothing, hex digits may be in either case, and the root
  // key may have a line of its own with an empty name.
  WriteFile(RegHiveFile(Hive::LocalMachine),
            "helixor-registry 1\n"
            "key \"\"\n"
            "value \"root\" sz \"r\"\n"
            "key \"Software\"\n"
            "\tvalue \"Mixed\\x41\\x4a\\t\" binary \"00FFaB\"\n"
            "    value \"N\" dword 0X0000002A\n"
            "key \"Software\\\\Sub\"\n"
            "end\n");
  EXPECT_EQ(RegCheckHive(Hive::LocalMachine), std::nullopt);
  EXPECT_EQ(RegGetValue(Hive::LocalMachine, "", "root")->AsString(), "r");
  // The escapes \x41 and \x4a are A and J, so the stored name is "MixedAJ" and a tab, found here
  // in lower case. The text 00FFaB gives the bytes 0, 0xff and 0xab.
  EXPECT_EQ(RegGetValue(Hive::LocalMachine, "Software", "mixedaj\t")->data, (std::vector<std::uint8_t>{0, 0xff, 0xab}));
  EXPECT_EQ(RegGetValue(Hive::LocalMachine, "Software", "n")->AsDword(), 42u);
  // A key line with no values after it is enough to make the key exist.
  EXPECT_TRUE(RegKeyExists(Hive::LocalMachine, "Software\\Sub"));
}

TEST_F(PlatformRegistryTest, AWriterRemovesTemporaryFilesLeftByAKilledWriter) {
  const fs::path stale = dir_.path() / ".HKLM.tmp.Ab12Cd";
  // Ends in the middle of a key name, as a writer killed part way would leave it.
  WriteFile(stale, "helixor-registry 1\nkey \"half");
  const fs::path otherHive = dir_.path() / ".HKCU.tmp.Ab12Cd";
  WriteFile(otherHive, "x");
  // Any successful write to the hive clears up; no separate call is needed.
  ASSERT_TRUE(RegSetValue(Hive::LocalMachine, "K", "v", RegValue::Dword(1)));
  EXPECT_FALSE(fs::exists(stale));
  EXPECT_TRUE(fs::exists(otherHive));  // belongs to the other hive's writers
}

TEST_F(PlatformRegistryTest, NewHiveFilesGetTheirHiveModeAndRewritesKeepTheFileMode) {
  ASSERT_TRUE(RegSetValue(Hive::LocalMachine, "K", "v", RegValue::Dword(1)));
  ASSERT_TRUE(RegSetValue(Hive::CurrentUser, "K", "v", RegValue::Dword(1)));
  struct stat info {};
  ASSERT_EQ(::stat(RegHiveFile(Hive::LocalMachine).c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0644u);
  ASSERT_EQ(::stat(RegHiveFile(Hive::CurrentUser).c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  // 0640 is neither hive's starting mode, so finding it after the next write proves that the mode
  // was carried over from the existing file.
  ASSERT_EQ(::chmod(RegHiveFile(Hive::LocalMachine).c_str(), 0640), 0);
  ASSERT_TRUE(RegSetValue(Hive::LocalMachine, "K", "v", RegValue::Dword(2)));
  ASSERT_EQ(::stat(RegHiveFile(Hive::LocalMachine).c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0640u);
}

TEST_F(PlatformRegistryTest, HiveFolderComesFromTheEnvironment) {
  EXPECT_EQ(RegHiveFile(Hive::LocalMachine), dir_.path() / "HKLM");
  EXPECT_EQ(RegHiveFile(Hive::CurrentUser), dir_.path() / "HKCU");

  TempDir config;
  TempDir home;
  // Takes away the folder setting used above, so the paths below come from the defaults.
  ScopedEnv noRegistryDir("HX_REGISTRY_DIR", std::nullopt);
  ScopedEnv homeEnv("HOME", home.path().string());
  {
    ScopedEnv xdg("XDG_CONFIG_HOME", config.path().string());
    // The machine hive's default path is only compared, never written, so the test needs no rights
    // there.
    EXPECT_EQ(RegHiveFile(Hive::LocalMachine), fs::path("/etc/helixor/registry/HKLM"));
    EXPECT_EQ(RegHiveFile(Hive::CurrentUser), config.path() / "helixor/registry/HKCU");
    // The user's hive is written there, folders and all.
    ASSERT_TRUE(
        RegSetValue(Hive::CurrentUser, "Software\\Tarvell\\Helixor\\hxdiag", "TestTools", RegValue::String("1")));
    EXPECT_TRUE(fs::is_regular_file(config.path() / "helixor/registry/HKCU"));
  }
  for (std::optional<std::string> unusable :
       {std::optional<std::string>(), std::optional<std::string>(""), std::optional<std::string>("relative/config")}) {
    ScopedEnv xdg("XDG_CONFIG_HOME", unusable);
    // An unusable setting falls back to .config under HOME, which is why HOME points to a
    // temporary folder.
    EXPECT_EQ(RegHiveFile(Hive::CurrentUser), home.path() / ".config/helixor/registry/HKCU");
  }
  // Empty counts as unset, so the machine hive goes back to its fixed default.
  ScopedEnv emptyRegistryDir("HX_REGISTRY_DIR", "");
  EXPECT_EQ(RegHiveFile(Hive::LocalMachine), fs::path("/etc/helixor/registry/HKLM"));
}

}  // namespace
}  // namespace hx::platform::testing
