// The emulated Windows version from HX_OS_VERSION.
#include "hx/platform/os_version.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "scoped_env.hpp"

namespace hx::platform::testing {
namespace {

// Each VersionCase pairs a setting text with the version and the answers it must give; the table
// test puts the text into HX_OS_VERSION and asks the queries in turn. A refused text reads as xp,
// so of these queries only CheckOsVersion tells it from a real xp. A second test hands texts
// straight to ParseOsVersion without setting the variable.
struct VersionCase {
  std::optional<std::string> setting;  // nullopt: unset
  OsVersion version;
  bool valid;
  bool nt4;
  bool win2000OrLater;
  bool xpOrLater;
};

TEST(PlatformOsVersion, SettingDecidesTheVersionAndTheThreeTests) {
  const VersionCase cases[] = {
      {std::nullopt, OsVersion::WinXp, true, false, true, true},
      {"", OsVersion::WinXp, true, false, true, true},
      {"nt4", OsVersion::Nt4, true, true, false, false},
      {"NT4", OsVersion::Nt4, true, true, false, false},
      {"2000", OsVersion::Win2000, true, false, true, false},
      {"xp", OsVersion::WinXp, true, false, true, true},
      {"XP", OsVersion::WinXp, true, false, true, true},
      // Anything else is refused by programs and read as xp by libraries.
      {"win7", OsVersion::WinXp, false, false, true, true},
      {" xp", OsVersion::WinXp, false, false, true, true},
      {"nt4\n", OsVersion::WinXp, false, false, true, true},
      {"5.1", OsVersion::WinXp, false, false, true, true},
      {"2000sp4", OsVersion::WinXp, false, false, true, true},
  };
  for (const VersionCase& c : cases) {
    SCOPED_TRACE(c.setting ? "\"" + *c.setting + "\"" : "unset");
    ScopedEnv env("HX_OS_VERSION", c.setting);
    EXPECT_EQ(CurrentOsVersion(), c.version);
    // The NT 4 test is an exact match while the other two are lower bounds: 2000 gives false,
    // true, false and xp gives false, true, true.
    EXPECT_EQ(IsWindowsNt4(), c.nt4);
    EXPECT_EQ(IsWindows2000OrLater(), c.win2000OrLater);
    EXPECT_EQ(IsWindowsXpOrLater(), c.xpOrLater);
    std::optional<std::string> problem = CheckOsVersion();
    EXPECT_EQ(!problem.has_value(), c.valid);
    if (problem) {
      EXPECT_NE(problem->find("HX_OS_VERSION"), std::string::npos) << *problem;
      EXPECT_NE(problem->find("nt4, 2000 or xp"), std::string::npos) << *problem;
    }
  }
}

TEST(PlatformOsVersion, ParsesOnlyTheThreeNames) {
  EXPECT_EQ(ParseOsVersion("nt4"), OsVersion::Nt4);
  EXPECT_EQ(ParseOsVersion("2000"), OsVersion::Win2000);
  EXPECT_EQ(ParseOsVersion("xp"), OsVersion::WinXp);
  // The empty text is refused here although an empty HX_OS_VERSION is valid and reads as xp, so
  // that default lies outside the parser. Blanks are not trimmed either: "2000 " is refused.
  for (const char* bad : {"", "nt", "nt40", "w2k", "xp2", "vista", "2000 "})
    EXPECT_EQ(ParseOsVersion(bad), std::nullopt) << bad;
}

}  // namespace
}  // namespace hx::platform::testing
