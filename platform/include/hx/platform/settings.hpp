#pragma once
// The environment settings a program that talks to the driver checks at start.
#include <optional>
#include <string>

namespace hx::platform {

// Empty when HX_OS_VERSION and HX_CALL_TIMEOUT_MS hold values they accept (or are
// not set), else a message naming the first bad one. The libraries read a bad value
// as the default instead (os_version.hpp, call_timeout.hpp).
std::optional<std::string> CheckSettings();

}  // namespace hx::platform
