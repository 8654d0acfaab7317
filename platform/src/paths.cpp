// Folders of the suite: its library folder, the driver's device and file folders and
// the per-user XDG folders.
#include "hx/platform/paths.hpp"

#include <dlfcn.h>
#include <link.h>
#include <pwd.h>
#include <unistd.h>

#include <string>
#include <system_error>
#include <vector>

#include "env.hpp"
#include "hx/platform/process_settings.hpp"

namespace hx::platform {
namespace {

namespace fs = std::filesystem;
using detail::EnvSetting;

// Its address tells which loaded file (program or shared library) holds this code.
void LocationAnchor() {}

fs::path Resolved(const fs::path& path) {
  std::error_code ec;
  fs::path resolved = fs::canonical(path, ec);
  return ec ? fs::path() : resolved;
}

// The file holding this code when it is a shared library; empty when it is the program.
fs::path SharedLibraryHoldingThisCode() {
  Dl_info info{};
  link_map* map = nullptr;
  if (dladdr1(reinterpret_cast<void*>(&LocationAnchor), &info, reinterpret_cast<void**>(&map), RTLD_DL_LINKMAP) == 0) {
    return {};
  }
  // The program's own entry in the loader's list has an empty name.
  const char* name = map != nullptr ? map->l_name : info.dli_fname;
  if (name == nullptr || *name == '\0') return {};
  fs::path library = Resolved(name);
  if (library.empty() || library == Resolved("/proc/self/exe")) return {};
  return library;
}

fs::path HomeDir() {
  if (auto home = EnvSetting("HOME")) return *home;
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
      found->pw_dir != nullptr) {
    return found->pw_dir;
  }
  return "/";
}

// An XDG base folder: the variable when it holds an absolute path, else HOME/fallback.
fs::path XdgDir(const char* variable, const char* fallback) {
  if (auto value = EnvSetting(variable); value && fs::path(*value).is_absolute()) return *value;
  return HomeDir() / fallback;
}

}  // namespace

fs::path SuiteLibraryDir() {
  // A relative folder would depend on the current one: it names no folder at all.
  if (auto dir = EnvSetting("HX_LIB_DIR")) return fs::path(*dir).is_absolute() ? fs::path(*dir) : fs::path();
  static const fs::path ownDir = [] {
    if (fs::path library = SharedLibraryHoldingThisCode(); !library.empty()) return library.parent_path();
    const fs::path program = ProgramDir();
    if (program.empty()) return fs::path();
    return (program / ".." / "lib" / "helixor").lexically_normal();
  }();
  return ownDir;
}

fs::path ProgramDir() { return Resolved("/proc/self/exe").parent_path(); }

fs::path DeviceDir() {
  if (auto dir = DeviceDirOverride()) return *dir;
  return EnvSetting("HX_DEVICE_DIR").value_or("/run/helixor");
}
fs::path SystemDir() { return EnvSetting("HX_SYSTEM_DIR").value_or("/usr/lib/helixor"); }

fs::path UserStateDir() { return XdgDir("XDG_STATE_HOME", ".local/state") / "helixor"; }
fs::path UserDataDir() { return XdgDir("XDG_DATA_HOME", ".local/share") / "helixor"; }
fs::path UserConfigDir() { return XdgDir("XDG_CONFIG_HOME", ".config") / "helixor"; }

}  // namespace hx::platform
