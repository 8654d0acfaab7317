// Value types and data as hxreg reads and prints them.
#include "hxreg_values.hpp"

#include <charconv>
#include <vector>

namespace hx::hxreg {
namespace {

using platform::RegType;
using platform::RegValue;

constexpr char kHex[] = "0123456789abcdef";

// Returns -1 for anything but a hex digit; ParseHexBytes uses that to refuse the text.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::optional<std::uint32_t> ParseDword(std::string_view text) {
  int base = 10;
  // The prefix counts only when something follows it. A bare "0x" is read as decimal, stops at the
  // x and is refused below.
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    base = 16;
    text.remove_prefix(2);
  }
  // Refuses a sign after the prefix as well, such as "0x-1".
  if (text.empty() || text.front() == '-' || text.front() == '+') return std::nullopt;
  std::uint32_t number = 0;
  const auto [end, fault] = std::from_chars(text.data(), text.data() + text.size(), number, base);
  // 4294967296 sets fault because it does not fit in 32 bits, and "12k" leaves end short of the
  // text's end; both are refused. A leading zero does not mean octal: "010" is ten.
  if (fault != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return number;
}

std::optional<std::vector<std::uint8_t>> ParseHexBytes(std::string_view text) {
  std::string digits;
  for (char c : text) {
    // Separators are skipped wherever they stand, so "0 0f f" reads the same as "00ff".
    if (c == ' ' || c == ':') continue;
    if (HexValue(c) < 0) return std::nullopt;
    digits += c;
  }
  // An odd count would leave half a byte. Empty text passes and gives a value of no bytes.
  if (digits.size() % 2 != 0) return std::nullopt;
  std::vector<std::uint8_t> bytes;
  for (std::size_t i = 0; i < digits.size(); i += 2) {
    // The first digit is the high half: "7f" gives 7 << 4 = 112, then 112 | 15 = 127.
    bytes.push_back(static_cast<std::uint8_t>(HexValue(digits[i]) << 4 | HexValue(digits[i + 1])));
  }
  return bytes;
}

}  // namespace

// The match is exact, so "DWORD" is refused.
std::optional<RegType> ParseTypeWord(std::string_view word) {
  if (word == "sz") return RegType::Sz;
  if (word == "dword") return RegType::Dword;
  if (word == "binary") return RegType::Binary;
  return std::nullopt;
}

std::string_view TypeWord(RegType type) {
  switch (type) {
    case RegType::Sz: return "sz";
    case RegType::Dword: return "dword";
    case RegType::Binary: return "binary";
  }
  return "unknown";
}

// On failure *error is written without a null check, so callers must pass a string; on success it
// is left alone.
std::optional<RegValue> ParseData(RegType type, std::string_view text, std::string* error) {
  switch (type) {
    case RegType::Sz: return RegValue::String(text);
    case RegType::Dword:
      if (auto number = ParseDword(text)) return RegValue::Dword(*number);
      *error = "dword data \"" + std::string(text) + "\" is not a number from 0 to 4294967295 (decimal or 0x hex)";
      return std::nullopt;
    case RegType::Binary:
      if (auto bytes = ParseHexBytes(text)) return RegValue::Binary(*bytes);
      *error = "binary data \"" + std::string(text) + "\" is not hex bytes (like 00ff7f or \"00 ff 7f\")";
      return std::nullopt;
  }
  *error = "unknown value type";
  return std::nullopt;
}

std::string FormatData(const RegValue& value) {
  switch (value.type) {
    case RegType::Sz: return value.AsString();
    case RegType::Dword: return value.DwordText();
    case RegType::Binary: {
      std::string hex;
      // Two digits per byte with no separators, so 0x0a prints as "0a" and ParseData can read the
      // result back.
      for (std::uint8_t byte : value.data) {
        hex += kHex[byte >> 4];
        hex += kHex[byte & 0xf];
      }
      return hex;
    }
  }
  return {};
}

std::string EscapeField(std::string_view text) {
  std::string out;
  for (char c : text) {
    // Plain char may be signed. Without the cast, bytes from 0x80 up, as in UTF-8 text, could
    // compare below 0x20 and be taken for control bytes.
    const auto byte = static_cast<unsigned char>(c);
    switch (c) {
      // Doubling the backslash keeps the output unambiguous: a typed backslash and t becomes \\t,
      // while a real tab becomes \t.
      case '\\': out += "\\\\"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      default:
        // Always two digits, so the escape has a fixed length: byte 0x1b becomes \x1b.
        if (byte < 0x20 || byte == 0x7f) {
          out += "\\x";
          out += kHex[byte >> 4];
          out += kHex[byte & 0xf];
        } else {
          out += c;
        }
    }
  }
  return out;
}

}  // namespace hx::hxreg
