#pragma once
// hxdiag's desktop program: the Qt application and the property sheet, run modally
// until the operator closes it.
#include <string>

namespace hx::diag::ui {

// What the program says, and how it ends, when its display does not answer.
struct NoDisplayExit {
  std::string help;  // printed after the message
  int status;        // the exit status
};

// Runs the sheet until the operator closes it; 0 then. The caller has made sure a
// display is named (MissingDisplay, display_check.hpp). When the platform cannot
// start on it, the process prints "hxdiag: " UnreachableDisplay(...) and the help on
// stderr and ends with `noDisplay.status`, instead of Qt's abort.
int RunDesktopProgram(int argc, char** argv, const NoDisplayExit& noDisplay);

}  // namespace hx::diag::ui
