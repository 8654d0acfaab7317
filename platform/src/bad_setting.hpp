#pragma once
// An environment setting that a program refuses at start and a library reads as its
// default instead (libraries must not end the process); how a bad one is told: the
// variable and its value, quoted, with control and non-ASCII bytes shown as \xHH.
#include <optional>
#include <string>
#include <string_view>

#include "env.hpp"

namespace hx::platform::detail {

// NAME="value" is not VALID (use ACCEPTED)
std::string BadSettingMessage(std::string_view name, std::string_view value, std::string_view valid,
                              std::string_view accepted);

// Tells message on the debug output channel unless this variable's same value was
// already told in this process, however often the setting is read.
void ReportBadSettingOnce(std::string_view name, std::string_view value, const std::string& message);

// The setting of `variable`, read by `parse`: unset or empty is `fallback`. A value
// `parse` refuses makes Check() a BadSettingMessage, and is read by Read() as
// `fallback` after ReportBadSettingOnce told that message and `whenBad` (what the
// process does instead).
template <class T>
struct CheckedSetting {
  const char* variable;
  std::optional<T> (*parse)(std::string_view);
  T fallback;
  std::string_view valid;
  std::string accepted;
  std::string whenBad;

  T Read() const {
    const std::optional<std::string> value = EnvSetting(variable);
    if (!value) return fallback;
    if (std::optional<T> parsed = parse(*value)) return *parsed;
    ReportBadSettingOnce(variable, *value, BadSettingMessage(variable, *value, valid, accepted) + "; " + whenBad);
    return fallback;
  }

  std::optional<std::string> Check() const {
    const std::optional<std::string> value = EnvSetting(variable);
    if (!value || parse(*value)) return std::nullopt;
    return BadSettingMessage(variable, *value, valid, accepted);
  }
};

}  // namespace hx::platform::detail
