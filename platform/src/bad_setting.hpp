#pragma once
// How a bad environment setting is told: the variable and its value, quoted, with
// control and non-ASCII bytes shown as \xHH.
#include <string>
#include <string_view>

namespace hx::platform::detail {

// NAME="value" is not VALID (use ACCEPTED)
std::string BadSettingMessage(std::string_view name, std::string_view value, std::string_view valid,
                              std::string_view accepted);

// Tells message on the debug output channel unless this variable's same value was
// already told in this process, however often the setting is read.
void ReportBadSettingOnce(std::string_view name, std::string_view value, const std::string& message);

}  // namespace hx::platform::detail
