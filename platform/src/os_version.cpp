// The emulated Windows version, chosen by HX_OS_VERSION.
#include "hx/platform/os_version.hpp"

#include "ascii_case.hpp"
#include "bad_setting.hpp"

namespace hx::platform {
namespace {

const detail::CheckedSetting<OsVersion>& Setting() {
  static const detail::CheckedSetting<OsVersion> setting{"HX_OS_VERSION",   ParseOsVersion,
                                                         OsVersion::WinXp,  "a supported Windows version",
                                                         "nt4, 2000 or xp", "running as xp"};
  return setting;
}

}  // namespace

std::optional<OsVersion> ParseOsVersion(std::string_view text) {
  using detail::EqualsIgnoreCase;
  if (EqualsIgnoreCase(text, "nt4")) return OsVersion::Nt4;
  if (text == "2000") return OsVersion::Win2000;
  if (EqualsIgnoreCase(text, "xp")) return OsVersion::WinXp;
  return std::nullopt;
}

OsVersion CurrentOsVersion() { return Setting().Read(); }

std::optional<std::string> CheckOsVersion() { return Setting().Check(); }

bool IsWindowsNt4() { return CurrentOsVersion() == OsVersion::Nt4; }
bool IsWindows2000OrLater() { return CurrentOsVersion() != OsVersion::Nt4; }
bool IsWindowsXpOrLater() { return CurrentOsVersion() == OsVersion::WinXp; }

}  // namespace hx::platform
