#pragma once
// The debug output channel: syslog at debug level (ident "helixor"), and stderr as
// well when HX_DEBUG=1. One call is one message; thread-safe.
#include <string_view>

namespace hx::platform {

void DebugOutput(std::string_view message);

// True when DebugOutput writes to stderr too (HX_DEBUG=1).
bool DebugOutputGoesToStderr();

// `line` on stderr with a newline added when it has none, in one write(2), so that
// the lines of several threads or processes sharing stderr do not interleave.
void WriteStderrLine(std::string_view line) noexcept;

}  // namespace hx::platform
