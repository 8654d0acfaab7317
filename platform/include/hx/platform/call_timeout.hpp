#pragma once
// The deadline of a driver call unless a handle sets its own: HX_CALL_TIMEOUT_MS,
// a whole number of milliseconds from 1 to kLongestCallTimeout; kDefaultCallTimeout
// when unset or empty.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace hx::platform {

inline constexpr std::chrono::milliseconds kDefaultCallTimeout{5000};
inline constexpr std::chrono::milliseconds kLongestCallTimeout{3'600'000};

std::optional<std::chrono::milliseconds> ParseCallTimeout(std::string_view text);

// The process's own deadline when one is set (process_settings.hpp), else the one
// HX_CALL_TIMEOUT_MS names. A value it does not accept is reported once
// on the debug output channel and read as kDefaultCallTimeout (libraries must not end
// the process); programs call CheckCallTimeout() at start to refuse it instead.
std::chrono::milliseconds CallTimeoutSetting();

// Empty when HX_CALL_TIMEOUT_MS is valid or not set, else a message naming the bad
// value and the accepted ones.
std::optional<std::string> CheckCallTimeout();

}  // namespace hx::platform
