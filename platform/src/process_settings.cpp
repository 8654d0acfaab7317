// The process's own settings, kept under one lock: they are read at each open of a
// device or a hive, never on a call's path.
#include "hx/platform/process_settings.hpp"

#include <mutex>

namespace hx::platform {
namespace {

namespace fs = std::filesystem;

struct Overrides {
  std::mutex mutex;
  fs::path deviceDir;    // empty: none
  fs::path registryDir;  // empty: none
  std::optional<std::chrono::milliseconds> callTimeout;
};

Overrides& ProcessOverrides() {
  // An object of the module's own, not of the heap: a library that holds this code
  // (libhxmodex) is unloaded with its settings, leaving nothing behind.
  static Overrides overrides;
  return overrides;
}

std::optional<fs::path> Given(fs::path Overrides::*member) {
  Overrides& overrides = ProcessOverrides();
  const std::lock_guard lock(overrides.mutex);
  const fs::path& value = overrides.*member;
  if (value.empty()) return std::nullopt;
  return value;
}

void Set(fs::path Overrides::*member, const fs::path& dir) {
  Overrides& overrides = ProcessOverrides();
  const std::lock_guard lock(overrides.mutex);
  overrides.*member = dir;
}

}  // namespace

std::optional<fs::path> ParseFolderSetting(std::string_view text) {
  const fs::path dir(text);
  if (text.empty() || !dir.is_absolute()) return std::nullopt;
  return dir;
}

void SetDeviceDirOverride(const fs::path& dir) { Set(&Overrides::deviceDir, dir); }
void SetRegistryDirOverride(const fs::path& dir) { Set(&Overrides::registryDir, dir); }

void SetCallTimeoutOverride(std::optional<std::chrono::milliseconds> timeout) {
  Overrides& overrides = ProcessOverrides();
  const std::lock_guard lock(overrides.mutex);
  overrides.callTimeout = timeout;
}

std::optional<fs::path> DeviceDirOverride() { return Given(&Overrides::deviceDir); }
std::optional<fs::path> RegistryDirOverride() { return Given(&Overrides::registryDir); }

std::optional<std::chrono::milliseconds> CallTimeoutOverride() {
  Overrides& overrides = ProcessOverrides();
  const std::lock_guard lock(overrides.mutex);
  return overrides.callTimeout;
}

}  // namespace hx::platform
