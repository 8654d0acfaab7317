#pragma once
// hxdiag's desktop program: the Qt application and the property sheet, run modally
// until the operator closes it.
namespace hx::diag::ui {

// Runs the sheet until the operator closes it; 0 then. The caller has made sure there
// is a display (MissingDisplay, display_check.hpp).
int RunDesktopProgram(int argc, char** argv);

}  // namespace hx::diag::ui
