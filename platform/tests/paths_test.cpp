// The suite's folders and their environment overrides.
#include "hx/platform/paths.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "scoped_env.hpp"

namespace hx::platform::testing {
namespace {

namespace fs = std::filesystem;

// Checks the folder functions against their environment variables, each set for a scope. The
// driver folders and the library folder take an override as it stands, while the user folders
// append "helixor" to theirs. An empty driver or user variable counts as unset.
TEST(PlatformPaths, DriverFoldersHaveDefaultsAndOverrides) {
  {
    ScopedEnv device("HX_DEVICE_DIR", std::nullopt);
    ScopedEnv system("HX_SYSTEM_DIR", "");
    EXPECT_EQ(DeviceDir(), fs::path("/run/helixor"));
    EXPECT_EQ(SystemDir(), fs::path("/usr/lib/helixor"));
  }
  ScopedEnv device("HX_DEVICE_DIR", "/tmp/devices");
  ScopedEnv system("HX_SYSTEM_DIR", "/opt/driver");
  EXPECT_EQ(DeviceDir(), fs::path("/tmp/devices"));
  EXPECT_EQ(SystemDir(), fs::path("/opt/driver"));
}

TEST(PlatformPaths, UserFoldersFollowTheXdgRules) {
  struct Case {
    const char* variable;
    const char* fallback;
    // Holding the function in the row lets one loop put all three user folders through the same
    // checks.
    fs::path (*folder)();
  } cases[] = {
      {"XDG_STATE_HOME", ".local/state", &UserStateDir},
      {"XDG_DATA_HOME", ".local/share", &UserDataDir},
      {"XDG_CONFIG_HOME", ".config", &UserConfigDir},
  };
  // Fixes the base of the defaults, so the results don't depend on who runs the tests.
  ScopedEnv home("HOME", "/home/tester");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.variable);
    {
      ScopedEnv set(c.variable, "/xdg/here");
      EXPECT_EQ(c.folder(), fs::path("/xdg/here/helixor"));
    }
    // Unset, empty or relative: the default under HOME.
    for (std::optional<std::string> unusable :
         {std::optional<std::string>(), std::optional<std::string>(""), std::optional<std::string>("rel/dir")}) {
      ScopedEnv set(c.variable, unusable);
      // With XDG_STATE_HOME set to "rel/dir" this expects /home/tester/.local/state/helixor: the
      // relative path is dropped, not joined to HOME.
      EXPECT_EQ(c.folder(), fs::path("/home/tester") / c.fallback / "helixor");
    }
  }
}

TEST(PlatformPaths, SuiteLibraryDirOfAProgramIsBesideItsBinFolder) {
  {
    ScopedEnv libDir("HX_LIB_DIR", "/opt/helixor/lib");
    EXPECT_EQ(SuiteLibraryDir(), fs::path("/opt/helixor/lib"));
  }
  ScopedEnv libDir("HX_LIB_DIR", std::nullopt);
  const fs::path program = fs::canonical("/proc/self/exe");
  // Goes up two levels from the program file: /opt/x/bin/prog would give /opt/x/lib/helixor.
  EXPECT_EQ(SuiteLibraryDir(), program.parent_path().parent_path() / "lib" / "helixor");
}

}  // namespace
}  // namespace hx::platform::testing
