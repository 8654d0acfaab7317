/*
 * Builds the driver file's path and reads or writes its version data as text: a magic first line,
 * then key=value lines. Reading is a two-step lookup, as the translation entry names the block
 * that holds ProductVersion, so the writer has to emit both with matching codes. Anything that
 * does not fit on reading gives an empty result.
 */
#include "hx/devaccess/driver_file.hpp"

#include <fstream>
#include <map>

#include "hx/platform/os_version.hpp"
#include "hx/platform/paths.hpp"

namespace hx::devaccess {

namespace {
constexpr const char* kMagic = "HXDRIVER 1";
constexpr const char* kTranslationKey = "\\VarFileInfo\\Translation";
}  // namespace

std::filesystem::path DriverFilePath(bool nt4) {
  return platform::SystemDir() / "drivers" / (nt4 ? "hxd6nt4.sys" : "hxd6w2k.sys");
}

std::filesystem::path DriverFilePath() { return DriverFilePath(platform::IsWindowsNt4()); }

std::optional<std::string> ReadDriverFileVersion(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::string line;
  if (!in || !std::getline(in, line) || line != kMagic) return std::nullopt;
  std::map<std::string, std::string> resource;
  while (std::getline(in, line)) {
    const auto eq = line.find('=');
    // A line without an equals sign is skipped, and emplace keeps the first value of a repeated
    // key.
    if (eq != std::string::npos) resource.emplace(line.substr(0, eq), line.substr(eq + 1));
  }
  auto translation = resource.find(kTranslationKey);
  if (translation == resource.end()) return std::nullopt;
  // "0409 04b0": language, then code page; the first pair is the one read.
  std::string pair = translation->second.substr(0, 9);
  if (pair.size() != 9 || pair[4] != ' ') return std::nullopt;
  // "0409 04b0" gives \StringFileInfo\040904b0\ProductVersion, the key the writer uses.
  const std::string key = "\\StringFileInfo\\" + pair.substr(0, 4) + pair.substr(5, 4) + "\\ProductVersion";
  auto version = resource.find(key);
  if (version == resource.end()) return std::nullopt;
  return version->second;
}

bool WriteDriverFile(const std::filesystem::path& file, const std::string& productVersion) {
  std::error_code ec;
  std::filesystem::create_directories(file.parent_path(), ec);
  const auto temp = file.string() + ".tmp";
  {
    std::ofstream out(temp, std::ios::trunc);
    out << kMagic << "\n"
        << kTranslationKey << "=0409 04b0\n"
        << "\\StringFileInfo\\040904b0\\ProductVersion=" << productVersion << "\n";
    if (!out.flush()) return false;
  }
  // The temporary is flushed and closed by now, so the rename shows readers a whole file, not a
  // partly written one.
  std::filesystem::rename(temp, file, ec);
  return !ec;
}

}  // namespace hx::devaccess
