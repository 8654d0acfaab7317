#pragma once
// Formatting of the test log's lines: printf-style formats of the log texts,
// and the "%02d:%02d:%02d" time stamp from the local clock.
#include <string>

#include "hx/platform/text_format.hpp"

namespace hx::diag {

using platform::Format;

// The local time as "%02d:%02d:%02d" (hour, minute, second).
std::string TimeStamp();

}  // namespace hx::diag
