/*
 * Judges by environment variables alone and opens no connection, so a display that is named but
 * unreachable still counts as present.
 */
#include "app/display_check.hpp"

#include <cstdlib>

namespace hx::diag::ui {

namespace {

// A variable set to the empty string counts as unset.
bool IsSet(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0';
}

}  // namespace

std::optional<std::string> MissingDisplay() {
  if (IsSet("DISPLAY") || IsSet("WAYLAND_DISPLAY") || IsSet("QT_QPA_PLATFORM")) return std::nullopt;
  return "the desktop program needs a display, and neither DISPLAY nor WAYLAND_DISPLAY is set "
         "(QT_QPA_PLATFORM=offscreen runs it without one). The commands below run without a display.";
}

}  // namespace hx::diag::ui
