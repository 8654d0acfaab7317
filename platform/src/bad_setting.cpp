// Telling a bad environment setting, in the programs' and the libraries' way.
#include "bad_setting.hpp"

#include <map>
#include <mutex>

#include "hx/platform/debug_output.hpp"

namespace hx::platform::detail {

// Words a refused setting for the user, then sends such a message to the debug output without
// repeating it for every read of the same value.
std::string BadSettingMessage(std::string_view name, std::string_view value, std::string_view valid,
                              std::string_view accepted) {
  std::string shown;
  for (char c : value) {
    // Where char is signed, a byte such as 0xe9 would be negative and index outside kHex;
    // unsigned, it gives \xe9.
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte > 0x7e) {
      static constexpr char kHex[] = "0123456789abcdef";
      shown += "\\x";
      shown += kHex[byte >> 4];
      shown += kHex[byte & 0xf];
    } else {
      shown += c;
    }
  }
  return std::string(name) + "=\"" + shown + "\" is not " + std::string(valid) + " (use " + std::string(accepted) + ")";
}

void ReportBadSettingOnce(std::string_view name, std::string_view value, const std::string& message) {
  static std::mutex mutex;
  static std::map<std::string, std::string, std::less<>> reported;  // variable -> the value told
  {
    std::lock_guard<std::mutex> guard(mutex);
    auto told = reported.find(name);
    // Just the last value told is kept per variable: the values a, b, a in turn are told three
    // times.
    if (told != reported.end() && told->second == value) return;
    reported[std::string(name)] = std::string(value);
  }
  // Outside the lock, so other threads need not wait for the output.
  DebugOutput(message);
}

}  // namespace hx::platform::detail
