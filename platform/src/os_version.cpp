// The emulated Windows version, chosen by HX_OS_VERSION.
#include "hx/platform/os_version.hpp"

#include <cstdlib>

#include "ascii_case.hpp"
#include "bad_setting.hpp"

namespace hx::platform {
namespace {

constexpr const char* kVariable = "HX_OS_VERSION";
constexpr const char* kAccepted = "nt4, 2000 or xp";

// The variable's value; unset and empty both mean the default.
std::string_view Setting() {
  const char* value = std::getenv(kVariable);
  return value != nullptr ? std::string_view(value) : std::string_view();
}

std::string BadValueMessage(std::string_view value) {
  return detail::BadSettingMessage(kVariable, value, "a supported Windows version", kAccepted);
}

}  // namespace

std::optional<OsVersion> ParseOsVersion(std::string_view text) {
  using detail::EqualsIgnoreCase;
  if (EqualsIgnoreCase(text, "nt4")) return OsVersion::Nt4;
  if (text == "2000") return OsVersion::Win2000;
  if (EqualsIgnoreCase(text, "xp")) return OsVersion::WinXp;
  return std::nullopt;
}

OsVersion CurrentOsVersion() {
  const std::string_view value = Setting();
  if (value.empty()) return OsVersion::WinXp;
  if (std::optional<OsVersion> version = ParseOsVersion(value)) return *version;
  detail::ReportBadSettingOnce(kVariable, value, BadValueMessage(value) + "; running as xp");
  return OsVersion::WinXp;
}

std::optional<std::string> CheckOsVersion() {
  const std::string_view value = Setting();
  if (value.empty() || ParseOsVersion(value)) return std::nullopt;
  return BadValueMessage(value);
}

bool IsWindowsNt4() { return CurrentOsVersion() == OsVersion::Nt4; }
bool IsWindows2000OrLater() { return CurrentOsVersion() != OsVersion::Nt4; }
bool IsWindowsXpOrLater() { return CurrentOsVersion() == OsVersion::WinXp; }

}  // namespace hx::platform
