#pragma once
// The emulated Windows version the suite runs as, from HX_OS_VERSION:
// "nt4", "2000" or "xp" (the default when unset or empty).
#include <optional>
#include <string>
#include <string_view>

namespace hx::platform {

enum class OsVersion { Nt4, Win2000, WinXp };

std::optional<OsVersion> ParseOsVersion(std::string_view text);

// The version HX_OS_VERSION names. A value that is not one of the three is reported
// once on the debug output channel and read as "xp" (libraries must not end the
// process); programs call CheckOsVersion() at start to refuse it instead.
OsVersion CurrentOsVersion();

// Empty when HX_OS_VERSION is valid, else a message naming the bad value and the
// accepted ones.
std::optional<std::string> CheckOsVersion();

bool IsWindowsNt4();          // NT 4.0
bool IsWindows2000OrLater();  // NT 5.0 and later
bool IsWindowsXpOrLater();    // NT 5.1 and later

}  // namespace hx::platform
