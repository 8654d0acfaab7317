#pragma once
// The installed driver file and its version resource. The emulated driver installs
// "<system dir>/drivers/hxd6w2k.sys" and "hxd6nt4.sys" as small text files holding a
// version resource:
//
//   HXDRIVER 1
//   \VarFileInfo\Translation=0409 04b0
//   \StringFileInfo\040904b0\ProductVersion=2.1.0
//
// Readers take the first translation, then the ProductVersion under it.
#include <filesystem>
#include <optional>
#include <string>

namespace hx::devaccess {

// "<system dir>/drivers/hxd6nt4.sys" on NT 4.0, else ".../hxd6w2k.sys".
std::filesystem::path DriverFilePath(bool nt4);
std::filesystem::path DriverFilePath();  // for the running system

std::optional<std::string> ReadDriverFileVersion(const std::filesystem::path& file);
bool WriteDriverFile(const std::filesystem::path& file, const std::string& productVersion);

}  // namespace hx::devaccess
