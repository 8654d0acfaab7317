#pragma once
// The debug output channel: syslog at debug level (ident "helixor"), and stderr as
// well when HX_DEBUG=1. One call is one message; thread-safe.
#include <string_view>

namespace hx::platform {

void DebugOutput(std::string_view message);

}  // namespace hx::platform
