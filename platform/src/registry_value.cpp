// Typed registry values and hive names.
#include "ascii_case.hpp"
#include "hx/platform/registry.hpp"

namespace hx::platform {

// Converts between typed registry values and the bytes that hold them, and between hives and their
// names. A string is stored as its bytes with no terminator added, a dword as four bytes with the
// lowest first. The readers treat a mismatch differently: AsString returns the bytes of a value of
// any type, while AsDword insists on type and size.
RegValue RegValue::String(std::string_view text) {
  RegValue value;
  value.type = RegType::Sz;
  value.data.assign(text.begin(), text.end());
  return value;
}

RegValue RegValue::Dword(std::uint32_t number) {
  RegValue value;
  value.type = RegType::Dword;
  value.data = {static_cast<std::uint8_t>(number), static_cast<std::uint8_t>(number >> 8),
                static_cast<std::uint8_t>(number >> 16), static_cast<std::uint8_t>(number >> 24)};
  return value;
}

RegValue RegValue::Binary(std::span<const std::uint8_t> bytes) {
  RegValue value;
  value.type = RegType::Binary;
  value.data.assign(bytes.begin(), bytes.end());
  return value;
}

std::string RegValue::AsString() const { return std::string(data.begin(), data.end()); }

std::optional<std::uint32_t> RegValue::AsDword() const {
  // The size is checked as well as the type because data[0] to data[3] are read next. The bytes 2a
  // 00 00 00 give 42.
  if (type != RegType::Dword || data.size() != 4) return std::nullopt;
  return static_cast<std::uint32_t>(data[0]) | static_cast<std::uint32_t>(data[1]) << 8 |
         static_cast<std::uint32_t>(data[2]) << 16 | static_cast<std::uint32_t>(data[3]) << 24;
}

std::string RegValue::DwordText() const {
  static constexpr char kDigits[] = "0123456789abcdef";
  // Anything AsDword rejects is shown as 0x00000000, the same text as a real zero.
  const std::uint32_t value = AsDword().value_or(0);
  std::string text = "0x";
  // Goes from the top four bits down and keeps leading zeros, so there are eight digits each time:
  // 42 becomes 0x0000002a.
  for (int shift = 28; shift >= 0; shift -= 4) text += kDigits[(value >> shift) & 0xf];
  return text;
}

std::optional<Hive> ParseHive(std::string_view text) {
  using detail::EqualsIgnoreCase;
  if (EqualsIgnoreCase(text, "HKLM") || EqualsIgnoreCase(text, "HKEY_LOCAL_MACHINE")) return Hive::LocalMachine;
  if (EqualsIgnoreCase(text, "HKCU") || EqualsIgnoreCase(text, "HKEY_CURRENT_USER")) return Hive::CurrentUser;
  return std::nullopt;
}

std::string_view HiveName(Hive hive) { return hive == Hive::LocalMachine ? "HKLM" : "HKCU"; }

}  // namespace hx::platform
