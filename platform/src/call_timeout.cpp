// The process's driver call deadline, from HX_CALL_TIMEOUT_MS.
#include "hx/platform/call_timeout.hpp"

#include <charconv>

#include "bad_setting.hpp"
#include "hx/platform/process_settings.hpp"

namespace hx::platform {
namespace {

// Turns the variable's text into a deadline through one setting object, built on first use, that
// reading and checking share. A deadline set by the process wins when reading, and the variable is
// then not looked at; the check looks at the variable alone.
const detail::CheckedSetting<std::chrono::milliseconds>& Setting() {
  static const detail::CheckedSetting<std::chrono::milliseconds> setting{
      "HX_CALL_TIMEOUT_MS",
      ParseCallTimeout,
      kDefaultCallTimeout,
      "a driver call deadline",
      "whole milliseconds from 1 to " + std::to_string(kLongestCallTimeout.count()) + ", default " +
          std::to_string(kDefaultCallTimeout.count()),
      "calls wait " + std::to_string(kDefaultCallTimeout.count()) + " ms"};
  return setting;
}

}  // namespace

std::optional<std::chrono::milliseconds> ParseCallTimeout(std::string_view text) {
  long long ms = 0;
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, ms);
  // Parsing must use up the whole text: "50ms" stops at the m and is refused. Empty text and
  // overflow set ec, while "0" and "3600001" parse but fall outside the range.
  if (ec != std::errc() || ptr != end || ms < 1 || ms > kLongestCallTimeout.count()) return std::nullopt;
  return std::chrono::milliseconds(ms);
}

std::chrono::milliseconds CallTimeoutSetting() {
  if (auto timeout = CallTimeoutOverride()) return *timeout;
  return Setting().Read();
}

std::optional<std::string> CheckCallTimeout() { return Setting().Check(); }

}  // namespace hx::platform
