#pragma once
// How hxreg reads value types and data from its command line and prints them.
#include <optional>
#include <string>
#include <string_view>

#include "hx/platform/registry.hpp"

namespace hx::hxreg {

std::optional<platform::RegType> ParseTypeWord(std::string_view word);  // sz, dword, binary
std::string_view TypeWord(platform::RegType type);

// DATA of `set`: sz as it stands; dword in decimal or 0x hex; binary as hex bytes,
// optionally separated by spaces or colons. Empty, with *error set, when malformed.
std::optional<platform::RegValue> ParseData(platform::RegType type, std::string_view text, std::string* error);

// The data as `get` prints it: sz as its text, dword as 0x%08x, binary as hex.
std::string FormatData(const platform::RegValue& value);
// A name or text made safe for one tab-separated line: backslash, tab, newline,
// carriage return and other control bytes are escaped (\\ \t \n \r \xHH).
std::string EscapeField(std::string_view text);

}  // namespace hx::hxreg
