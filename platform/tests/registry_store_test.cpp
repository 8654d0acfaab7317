// The registry calls: typed round trips, names, deletion, listing order.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "registry_test_fixture.hpp"

namespace hx::platform::testing {
namespace {

using namespace std::string_literals;

// Drives the registry calls through the hive file and checks what comes back: types and bytes,
// spelling, key creation, deletion, order and the split into two hives. A RoundTripCase is one
// value with the key and name it is stored under, and a label for failure messages. Writes and
// reads go through the same calls a program would use, and ReadFile looks at the file itself where
// its bytes matter. Two rules run through the tests: names match without regard to ASCII case, and
// a missing key is told apart from an empty one when values are listed.
struct RoundTripCase {
  const char* label;
  std::string key;
  std::string name;
  RegValue value;
};

// Collects contents that could break a line-based text file: quotes, line breaks, NUL, high bytes,
// and a string that imitates an "end" line. Several rows share the key Software\Tricky, so awkward
// names also have to stay apart from each other within one key.
std::vector<RoundTripCase> RoundTripCases() {
  // The length is given because the bytes include zero, which would otherwise end the string at
  // once.
  const std::string everyByte(reinterpret_cast<const char*>(AllByteValues().data()), 256);
  return {
      {"plain sz", "Software\\Tarvell\\Helixor\\hxdiag", "TestTools", RegValue::String("yes")},
      {"empty sz", "Software\\Empty", "Nothing", RegValue::String("")},
      {"sz of every byte", "Software\\Bytes", "Every", RegValue::String(everyByte)},
      {"sz looking like file syntax", "Software\\Tricky", "Syntax",
       RegValue::String("\"\nend\nkey \"x\"\n  value \"a\" sz \"b\"\\")},
      {"name with newline, equals, quotes, backslash", "Software\\Tricky", "a\nb=c\"d\\e\\\\", RegValue::String("v")},
      {"name with NUL and high bytes", "Software\\Tricky", "n\0u\xffl\x7f"s, RegValue::String("v2")},
      {"default value (empty name)", "Software\\Tricky", "", RegValue::String("default")},
      {"key names with awkward bytes", "So\nft=\"w\0are\xfe"s + "\\end", "x", RegValue::String("deep")},
      {"dword zero", "Numbers", "Zero", RegValue::Dword(0)},
      {"dword all ones", "Numbers", "Max", RegValue::Dword(0xffffffffu)},
      {"dword byte order", "Numbers", "Order", RegValue::Dword(0x80010203u)},
      {"empty binary", "Blobs", "Empty", RegValue::Binary({})},
      {"binary of every byte", "Blobs", "Every", RegValue::Binary(AllByteValues())},
      {"root key value", "", "AtRoot", RegValue::Dword(7)},
  };
}

TEST_F(PlatformRegistryTest, EveryTypeAndAwkwardNameRoundTripsThroughTheFile) {
  const std::vector<RoundTripCase> cases = RoundTripCases();
  for (const RoundTripCase& c : cases) {
    std::string error;
    ASSERT_TRUE(RegSetValue(Hive::LocalMachine, c.key, c.name, c.value, &error)) << c.label << ": " << error;
  }
  // Read back only after all writes, so each value survived every later rewrite.
  for (const RoundTripCase& c : cases) {
    std::optional<RegValue> got = RegGetValue(Hive::LocalMachine, c.key, c.name);
    ASSERT_TRUE(got) << c.label;
    // Compares the type and the raw bytes, not the accessors, so a mistake in an accessor can't
    // hide one in the file format.
    EXPECT_EQ(got->type, c.value.type) << c.label;
    EXPECT_EQ(got->data, c.value.data) << c.label;
  }
  EXPECT_EQ(RegCheckHive(Hive::LocalMachine), std::nullopt);
  // The file stays plain text: printable ASCII and line ends only.
  for (char c : ReadFile(RegHiveFile(Hive::LocalMachine))) {
    // Where char is signed, bytes from 0x80 up are negative and fail the first bound; where it is
    // unsigned, they fail the second. The message goes through unsigned char to print 0 to 255.
    ASSERT_TRUE(c == '\n' || (c >= 0x20 && c < 0x7f)) << "byte " << static_cast<int>(static_cast<unsigned char>(c));
  }
}

TEST_F(PlatformRegistryTest, ValueAccessorsFollowTheType) {
  EXPECT_EQ(RegValue::Dword(0x2a).AsDword(), 0x2au);
  // A dword is kept lowest byte first whatever the machine, so 0x01020304 becomes 4, 3, 2, 1.
  EXPECT_EQ(RegValue::Dword(0x01020304).data, (std::vector<std::uint8_t>{4, 3, 2, 1}));
  EXPECT_EQ(RegValue::String("42").AsDword(), std::nullopt);
  // Four bytes are the right size for a dword, but the type decides, so there is still no number.
  EXPECT_EQ(RegValue::Binary(Bytes("abcd")).AsDword(), std::nullopt);
  // AsString hands back the bytes of a binary value too, and doesn't stop at the NUL.
  EXPECT_EQ(RegValue::Binary(Bytes("ab\0c"s)).AsString(), "ab\0c"s);
  RegValue shortDword = RegValue::Dword(1);
  // Three bytes are left under the dword type: the accessor checks the size as well as the type.
  shortDword.data.pop_back();
  EXPECT_EQ(shortDword.AsDword(), std::nullopt);
}

TEST_F(PlatformRegistryTest, RefusesValuesItCannotStore) {
  // The factories make only well-formed values, so the two bad ones are made by changing the
  // fields afterwards.
  RegValue shortDword = RegValue::Dword(1);
  shortDword.data.resize(3);
  RegValue unknownType = RegValue::String("x");
  unknownType.type = static_cast<RegType>(2);
  std::string deepKey;
  // Builds a path 513 levels deep; the backslash at the end adds no level. A write must refuse it
  // with a message that speaks of depth.
  for (int i = 0; i < 513; ++i) deepKey += "k\\";
  for (const RegValue* value : {&shortDword, &unknownType}) {
    std::string error;
    EXPECT_FALSE(RegSetValue(Hive::CurrentUser, "K", "v", *value, &error));
    EXPECT_FALSE(error.empty());
  }
  std::string error;
  EXPECT_FALSE(RegSetValue(Hive::CurrentUser, deepKey, "v", RegValue::Dword(1), &error));
  EXPECT_NE(error.find("deep"), std::string::npos) << error;
  // The refused writes to K must not have created the key on their way to failing.
  EXPECT_FALSE(RegKeyExists(Hive::CurrentUser, "K"));
}

TEST_F(PlatformRegistryTest, NamesCompareWithoutCaseAndKeepTheirFirstSpelling) {
  ASSERT_TRUE(RegSetValue(Hive::CurrentUser, "Software\\Tarvell", "TestTools", RegValue::String("1")));
  // Same key and value in other letters: the data and even the type are replaced, but no second
  // entry appears. The listings below still show the spelling of the first write.
  ASSERT_TRUE(RegSetValue(Hive::CurrentUser, "SOFTWARE\\tarvell", "TESTTOOLS", RegValue::Dword(2)));
  ASSERT_TRUE(RegSetValue(Hive::CurrentUser, "software\\TARVELL\\Sub", "x", RegValue::Dword(3)));

  std::optional<RegValue> got = RegGetValue(Hive::CurrentUser, "sOfTwArE\\TaRvElL", "testtools");
  ASSERT_TRUE(got);
  EXPECT_EQ(got->AsDword(), 2u);
  EXPECT_EQ(RegListSubkeys(Hive::CurrentUser, ""), std::vector<std::string>{"Software"});
  EXPECT_EQ(RegListSubkeys(Hive::CurrentUser, "SOFTWARE"), std::vector<std::string>{"Tarvell"});
  std::optional<std::vector<RegEntry>> values = RegListValues(Hive::CurrentUser, "software\\tarvell");
  ASSERT_TRUE(values);
  ASSERT_EQ(values->size(), 1u);
  EXPECT_EQ((*values)[0].name, "TestTools");
  // Only ASCII letters fold: other bytes must match exactly.
  ASSERT_TRUE(RegSetValue(Hive::CurrentUser, "K", "\xc3\xa4", RegValue::Dword(1)));
  // The two names are ä and Ä in UTF-8. They differ only in case to a reader, but their second
  // bytes, 0xa4 and 0x84, are not ASCII letters, so they are different names.
  EXPECT_FALSE(RegGetValue(Hive::CurrentUser, "K", "\xc3\x84"));
}

TEST_F(PlatformRegistryTest, SettingCreatesTheKeyAndItsParents) {
  EXPECT_TRUE(RegKeyExists(Hive::LocalMachine, ""));  // an empty hive still has its root
  EXPECT_FALSE(RegKeyExists(Hive::LocalMachine, "A"));
  // No value here means that the key is missing. Once the key exists without values, as A\B does
  // below, the result is an empty list instead.
  EXPECT_EQ(RegListValues(Hive::LocalMachine, "A\\B"), std::nullopt);
  // Leading, doubled and trailing backslashes are skipped, so this path is A, B, C and creates no
  // key with an empty name.
  ASSERT_TRUE(RegSetValue(Hive::LocalMachine, "\\A\\B\\\\C\\", "v", RegValue::Dword(1)));
  for (const char* key : {"A", "A\\B", "A\\B\\C", "a\\b\\c"}) EXPECT_TRUE(RegKeyExists(Hive::LocalMachine, key)) << key;
  // C was made under B only; a lookup must not find it one level higher.
  EXPECT_FALSE(RegKeyExists(Hive::LocalMachine, "A\\C"));
  EXPECT_TRUE(RegGetValue(Hive::LocalMachine, "A\\B\\C", "v"));
  std::optional<std::vector<RegEntry>> parentValues = RegListValues(Hive::LocalMachine, "A\\B");
  ASSERT_TRUE(parentValues);
  EXPECT_TRUE(parentValues->empty());
}

TEST_F(PlatformRegistryTest, CreatingAKeyKeepsItEmptyAndLeavesAnExistingOneAlone) {
  std::string error;
  ASSERT_TRUE(RegCreateKey(Hive::LocalMachine, "Software\\Crypto\\Offload", &error)) << error;
  // The parents are created along the way, just as a value write does it.
  for (const char* key : {"Software", "Software\\Crypto", "software\\crypto\\offload"}) {
    EXPECT_TRUE(RegKeyExists(Hive::LocalMachine, key)) << key;
  }
  std::optional<std::vector<RegEntry>> values = RegListValues(Hive::LocalMachine, "Software\\Crypto\\Offload");
  ASSERT_TRUE(values) << "an empty key is kept in the file";
  EXPECT_TRUE(values->empty());

  ASSERT_TRUE(RegSetValue(Hive::LocalMachine, "Software\\Crypto\\Offload", "v", RegValue::Dword(5)));
  // A copy of the file from before the repeated call, whose different spelling must not reach the
  // file.
  const std::string before = ReadFile(RegHiveFile(Hive::LocalMachine));
  EXPECT_TRUE(RegCreateKey(Hive::LocalMachine, "SOFTWARE\\crypto\\offload", &error)) << error;
  EXPECT_EQ(ReadFile(RegHiveFile(Hive::LocalMachine)), before) << "an existing key is not rewritten";
  EXPECT_EQ(RegGetValue(Hive::LocalMachine, "Software\\Crypto\\Offload", "v")->AsDword(), 5u);

  // A hive that cannot be changed opens no key for writing.
  WriteFile(RegHiveFile(Hive::LocalMachine), "damaged\n");
  // Emptied first, so that text found afterwards must come from the failing call.
  error.clear();
  // This key existed before the file was damaged, yet the call fails as it does for a new one: it
  // doesn't report success for a key in a hive it can't read.
  EXPECT_FALSE(RegCreateKey(Hive::LocalMachine, "Software\\Crypto\\Offload", &error));
  EXPECT_FALSE(error.empty());
  EXPECT_FALSE(RegCreateKey(Hive::LocalMachine, "Other", &error));
  EXPECT_EQ(ReadFile(RegHiveFile(Hive::LocalMachine)), "damaged\n");
}

TEST_F(PlatformRegistryTest, DeletesValuesAndKeys) {
  ASSERT_TRUE(RegSetValue(Hive::LocalMachine, "Top\\Mid", "a", RegValue::Dword(1)));
  ASSERT_TRUE(RegSetValue(Hive::LocalMachine, "Top\\Mid", "b", RegValue::Dword(2)));
  ASSERT_TRUE(RegSetValue(Hive::LocalMachine, "Top\\Mid\\Low", "c", RegValue::Dword(3)));
  ASSERT_TRUE(RegSetValue(Hive::LocalMachine, "Top\\Other", "d", RegValue::Dword(4)));

  std::string error;
  EXPECT_TRUE(RegDeleteValue(Hive::LocalMachine, "TOP\\MID", "A", &error)) << error;
  EXPECT_FALSE(RegGetValue(Hive::LocalMachine, "Top\\Mid", "a"));
  EXPECT_TRUE(RegGetValue(Hive::LocalMachine, "Top\\Mid", "b"));
  // Deleting something that isn't there is a failure, not a silent success, whether the value or
  // its whole key is missing.
  EXPECT_FALSE(RegDeleteValue(Hive::LocalMachine, "Top\\Mid", "a", &error));
  EXPECT_FALSE(RegDeleteValue(Hive::LocalMachine, "No\\Such", "a", &error));

  // Takes everything below the key with it: Low and its value go, while the sibling Other stays.
  EXPECT_TRUE(RegDeleteKey(Hive::LocalMachine, "top\\mid", &error)) << error;
  EXPECT_FALSE(RegKeyExists(Hive::LocalMachine, "Top\\Mid"));
  EXPECT_FALSE(RegKeyExists(Hive::LocalMachine, "Top\\Mid\\Low"));
  EXPECT_FALSE(RegGetValue(Hive::LocalMachine, "Top\\Mid\\Low", "c"));
  EXPECT_TRUE(RegGetValue(Hive::LocalMachine, "Top\\Other", "d"));
  EXPECT_EQ(RegListSubkeys(Hive::LocalMachine, "Top"), std::vector<std::string>{"Other"});
  EXPECT_FALSE(RegDeleteKey(Hive::LocalMachine, "Top\\Mid", &error));

  // Earlier failed deletes may have left a message behind.
  error.clear();
  // The root can't be deleted, and the refusal has to leave the rest of the hive in place.
  EXPECT_FALSE(RegDeleteKey(Hive::LocalMachine, "", &error));
  EXPECT_FALSE(error.empty());
  EXPECT_TRUE(RegKeyExists(Hive::LocalMachine, "Top\\Other"));
}

TEST_F(PlatformRegistryTest, ListsValuesInFirstSetOrderAndSubkeysInCreationOrder) {
  for (const char* name : {"zeta", "Alpha", "mid", "beta"}) {
    ASSERT_TRUE(RegSetValue(Hive::CurrentUser, "K", name, RegValue::String(name)));
  }
  ASSERT_TRUE(RegSetValue(Hive::CurrentUser, "K", "ALPHA", RegValue::String("again")));  // keeps its place
  ASSERT_TRUE(RegDeleteValue(Hive::CurrentUser, "K", "mid"));
  ASSERT_TRUE(RegSetValue(Hive::CurrentUser, "K", "mid", RegValue::String("back")));  // goes to the end
  for (const char* key : {"K\\z", "K\\a", "K\\m"})
    ASSERT_TRUE(RegSetValue(Hive::CurrentUser, key, "v", RegValue::Dword(0)));

  std::optional<std::vector<RegEntry>> values = RegListValues(Hive::CurrentUser, "K");
  ASSERT_TRUE(values);
  std::vector<std::string> names;
  // Joins name and data, so one comparison covers order, spelling and contents. "Alpha=again"
  // shows the old name in its old place with the new data.
  for (const RegEntry& entry : *values) names.push_back(entry.name + "=" + entry.value.AsString());
  EXPECT_EQ(names, (std::vector<std::string>{"zeta=zeta", "Alpha=again", "beta=beta", "mid=back"}));
  // Creation order, not alphabetical order, which would be a, m, z.
  EXPECT_EQ(RegListSubkeys(Hive::CurrentUser, "K"), (std::vector<std::string>{"z", "a", "m"}));
  EXPECT_TRUE(RegListSubkeys(Hive::CurrentUser, "K\\z").empty());
  // A missing key and a key without subkeys both give an empty list, so this call can't be used to
  // test whether a key exists.
  EXPECT_TRUE(RegListSubkeys(Hive::CurrentUser, "Missing").empty());
}

TEST_F(PlatformRegistryTest, TheTwoHivesAreSeparateFiles) {
  ASSERT_TRUE(RegSetValue(Hive::LocalMachine, "Software\\Microsoft\\Cryptography\\Offload", "ExpoOffload",
                          RegValue::String("libhxmodex.so")));
  // This lookup must not create the user hive's file either, as the check for HKCU below shows.
  EXPECT_FALSE(RegKeyExists(Hive::CurrentUser, "Software"));
  EXPECT_TRUE(std::filesystem::is_regular_file(dir_.path() / "HKLM"));
  EXPECT_FALSE(std::filesystem::exists(dir_.path() / "HKCU"));
  ASSERT_TRUE(RegSetValue(Hive::CurrentUser, "Software", "x", RegValue::Dword(1)));
  EXPECT_TRUE(std::filesystem::is_regular_file(dir_.path() / "HKCU"));
  // Both hives now have a key named Software, so only a mix-up of the two could find x here.
  EXPECT_FALSE(RegGetValue(Hive::LocalMachine, "Software", "x"));
}

TEST(PlatformRegistryHiveNames, ParseAndPrint) {
  struct Case {
    const char* text;
    // Empty where the text must be refused, as with "HKLM " and its trailing space.
    std::optional<Hive> hive;
  } cases[] = {
      {"HKLM", Hive::LocalMachine},
      {"hklm", Hive::LocalMachine},
      {"HKEY_LOCAL_MACHINE", Hive::LocalMachine},
      {"hkey_local_machine", Hive::LocalMachine},
      {"HKCU", Hive::CurrentUser},
      {"HKEY_CURRENT_USER", Hive::CurrentUser},
      {"hkey_current_user", Hive::CurrentUser},
      {"", std::nullopt},
      {"HKCR", std::nullopt},
      {"HKLM ", std::nullopt},
      {"HKEY_USERS", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(ParseHive(c.text), c.hive) << '"' << c.text << '"';
  // Printing gives the short form, though parsing takes the long one too.
  EXPECT_EQ(HiveName(Hive::LocalMachine), "HKLM");
  EXPECT_EQ(HiveName(Hive::CurrentUser), "HKCU");
}

}  // namespace
}  // namespace hx::platform::testing
