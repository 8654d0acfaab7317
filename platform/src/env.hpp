#pragma once
// Environment settings: a variable that is unset or empty counts as not given.
#include <cstdlib>
#include <optional>
#include <string>

namespace hx::platform::detail {

inline std::optional<std::string> EnvSetting(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::string(value);
}

}  // namespace hx::platform::detail
