#pragma once
// Whether the desktop program has somewhere to show itself: an X11 or Wayland
// display, or a Qt platform chosen explicitly (QT_QPA_PLATFORM, e.g. offscreen).
#include <optional>
#include <string>

namespace hx::diag::ui {

// Empty when there is a display; otherwise what is missing, to tell the operator.
std::optional<std::string> MissingDisplay();

}  // namespace hx::diag::ui
