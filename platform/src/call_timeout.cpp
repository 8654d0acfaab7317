// The process's driver call deadline, from HX_CALL_TIMEOUT_MS.
#include "hx/platform/call_timeout.hpp"

#include <charconv>

#include "bad_setting.hpp"
#include "env.hpp"

namespace hx::platform {
namespace {

constexpr const char* kVariable = "HX_CALL_TIMEOUT_MS";

std::string BadValueMessage(std::string_view value) {
  return detail::BadSettingMessage(kVariable, value, "a driver call deadline",
                                   "whole milliseconds from 1 to " + std::to_string(kLongestCallTimeout.count()) +
                                       ", default " + std::to_string(kDefaultCallTimeout.count()));
}

}  // namespace

std::optional<std::chrono::milliseconds> ParseCallTimeout(std::string_view text) {
  long long ms = 0;
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, ms);
  if (ec != std::errc() || ptr != end || ms < 1 || ms > kLongestCallTimeout.count()) return std::nullopt;
  return std::chrono::milliseconds(ms);
}

std::chrono::milliseconds CallTimeoutSetting() {
  const std::optional<std::string> value = detail::EnvSetting(kVariable);
  if (!value) return kDefaultCallTimeout;
  if (std::optional<std::chrono::milliseconds> timeout = ParseCallTimeout(*value)) return *timeout;
  detail::ReportBadSettingOnce(
      kVariable, *value,
      BadValueMessage(*value) + "; calls wait " + std::to_string(kDefaultCallTimeout.count()) + " ms");
  return kDefaultCallTimeout;
}

std::optional<std::string> CheckCallTimeout() {
  const std::optional<std::string> value = detail::EnvSetting(kVariable);
  if (!value || ParseCallTimeout(*value)) return std::nullopt;
  return BadValueMessage(*value);
}

}  // namespace hx::platform
