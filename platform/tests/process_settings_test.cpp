// The process's own settings come before the environment's, and go back to it when
// taken back.
#include "hx/platform/process_settings.hpp"

#include <gtest/gtest.h>

#include "hx/platform/call_timeout.hpp"
#include "hx/platform/paths.hpp"
#include "hx/platform/registry_hive.hpp"
#include "scoped_env.hpp"

namespace hx::platform::testing {
namespace {

// Settings made by the process are laid over environment variables and then cleared, and the
// getters must follow each change. A getter that kept its first answer would fail the second half.
// A separate test covers which texts count as a folder.
TEST(PlatformProcessSettings, TheProcesssOwnSettingsComeBeforeTheEnvironments) {
  const ScopedEnv device("HX_DEVICE_DIR", "/from/env/devices");
  const ScopedEnv registry("HX_REGISTRY_DIR", "/from/env/registry");
  const ScopedEnv timeout("HX_CALL_TIMEOUT_MS", "60000");

  SetDeviceDirOverride("/own/devices");
  SetRegistryDirOverride("/own/registry");
  SetCallTimeoutOverride(std::chrono::milliseconds(200));
  EXPECT_EQ(DeviceDir(), "/own/devices");
  EXPECT_EQ(RegHiveFolder(Hive::LocalMachine), "/own/registry");
  // One override serves both hives, so the machine and the user hive share a folder here.
  EXPECT_EQ(RegHiveFolder(Hive::CurrentUser), "/own/registry");
  EXPECT_EQ(CallTimeoutSetting(), std::chrono::milliseconds(200));

  // An empty path or nullopt takes an override back. ScopedEnv restores only the environment, so
  // these calls also keep the overrides from later tests in the same process; a failed EXPECT
  // above does not return early and skip them.
  SetDeviceDirOverride({});
  SetRegistryDirOverride({});
  SetCallTimeoutOverride(std::nullopt);
  EXPECT_EQ(DeviceDir(), "/from/env/devices");
  EXPECT_EQ(RegHiveFolder(Hive::LocalMachine), "/from/env/registry");
  EXPECT_EQ(CallTimeoutSetting(), std::chrono::milliseconds(60000));
}

TEST(PlatformProcessSettings, OnlyAbsoluteFoldersAreFolderSettings) {
  EXPECT_EQ(ParseFolderSetting("/run/helixor"), std::filesystem::path("/run/helixor"));
  // The tilde is not expanded: "~/helixor" does not begin with a slash and is refused like the
  // relative paths.
  for (const char* text : {"", "run/helixor", "./run", "~/helixor"}) {
    EXPECT_FALSE(ParseFolderSetting(text).has_value()) << '"' << text << '"';
  }
}

}  // namespace
}  // namespace hx::platform::testing
