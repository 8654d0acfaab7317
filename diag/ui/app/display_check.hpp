#pragma once
// Whether the desktop program has somewhere to show itself: an X11 or Wayland
// display, or a Qt platform chosen explicitly (QT_QPA_PLATFORM, e.g. offscreen).
#include <optional>
#include <string>
#include <string_view>

namespace hx::diag::ui {

// Empty when a display is named; otherwise what is missing, to tell the operator.
std::optional<std::string> MissingDisplay();

// What to tell the operator when the named display does not answer (an X server that
// is gone, a Wayland socket that is not there, a platform Qt does not have); `reason`
// is what the platform said first.
std::string UnreachableDisplay(std::string_view reason);

}  // namespace hx::diag::ui
