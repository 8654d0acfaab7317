#pragma once
// Formatting of the test log's lines: printf-style formats of the log texts,
// and the "%02d:%02d:%02d" time stamp from the local clock.
#include <string>

namespace hx::diag {

// printf-style formatting into a string.
std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The local time as "%02d:%02d:%02d" (hour, minute, second).
std::string TimeStamp();

}  // namespace hx::diag
