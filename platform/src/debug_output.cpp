// The debug output channel: syslog at debug level under the ident "helixor", and
// stderr as well when HX_DEBUG=1.
#include "hx/platform/debug_output.hpp"

#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

namespace hx::platform {
namespace {

constexpr char kIdent[] = "helixor";

bool StderrWanted() {
  const char* value = std::getenv("HX_DEBUG");
  return value != nullptr && std::strcmp(value, "1") == 0;
}

void WriteToStderr(std::string_view message) {
  std::string line;
  line.reserve(message.size() + sizeof kIdent + 2);
  line += kIdent;
  line += ": ";
  line += message;
  WriteStderrLine(line);
}

}  // namespace

void DebugOutput(std::string_view message) {
  try {
    static std::once_flag opened;
    std::call_once(opened, [] { ::openlog(kIdent, LOG_PID, LOG_USER); });
    ::syslog(LOG_DEBUG, "%.*s", static_cast<int>(message.size()), message.data());
    if (StderrWanted()) WriteToStderr(message);
  } catch (...) {
    // The channel is best effort: a message that cannot be built is dropped.
  }
}

bool DebugOutputGoesToStderr() { return StderrWanted(); }

void WriteStderrLine(std::string_view line) noexcept {
  try {
    std::string whole(line);
    if (whole.empty() || whole.back() != '\n') whole += '\n';
    std::string_view rest = whole;
    while (!rest.empty()) {
      const ssize_t written = ::write(STDERR_FILENO, rest.data(), rest.size());
      if (written < 0 && errno == EINTR) continue;
      if (written <= 0) return;
      rest.remove_prefix(static_cast<std::size_t>(written));
    }
  } catch (...) {
    // Best effort, as the channel is.
  }
}

}  // namespace hx::platform
