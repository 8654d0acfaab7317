/*
 * Reads three environment variables to tell whether a display is named and to word the messages
 * about it. A variable set to an empty string counts as unset in both the check and the message.
 */
#include "app/display_check.hpp"

#include <cstdlib>

namespace hx::diag::ui {

namespace {

constexpr const char* kWithoutDisplay = "The commands below run without a display.";

bool IsSet(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0';
}

std::string Named(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? std::string(" ") + name + "=" + value : std::string();
}

}  // namespace

std::optional<std::string> MissingDisplay() {
  if (IsSet("DISPLAY") || IsSet("WAYLAND_DISPLAY") || IsSet("QT_QPA_PLATFORM")) return std::nullopt;
  return std::string(
             "the desktop program needs a display, and neither DISPLAY nor WAYLAND_DISPLAY is set "
             "(QT_QPA_PLATFORM=offscreen runs it without one). ") +
         kWithoutDisplay;
}

std::string UnreachableDisplay(std::string_view reason) {
  std::string named = Named("DISPLAY") + Named("WAYLAND_DISPLAY") + Named("QT_QPA_PLATFORM");
  // Each part from Named starts with a space, and substr(1) drops the first: DISPLAY=:0 alone
  // gives " (DISPLAY=:0)".
  if (!named.empty()) named = " (" + named.substr(1) + ")";
  return "the desktop program cannot open its display" + named + ": " + std::string(reason) + ". " + kWithoutDisplay;
}

}  // namespace hx::diag::ui
