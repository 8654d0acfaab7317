// `hxdiag` without a command starts the desktop program: the Qt property sheet
// (diag/ui). It says so plainly when there is no display to show it on. A build
// without the desktop front end prints the help instead.
#include "no_command.hpp"

#include <iostream>

#include "command.hpp"
#include "hx/platform/command_line.hpp"
#include "hx/platform/settings.hpp"

#ifdef HX_DIAG_DESKTOP
#include "app/desktop_program.hpp"
#include "app/display_check.hpp"
#endif

namespace hx::diag::cli {

int RunWithoutCommand(CLI::App& app, int argc, char** argv) {
#ifdef HX_DIAG_DESKTOP
  if (auto missing = hx::diag::ui::MissingDisplay()) {
    std::cerr << "hxdiag: " << *missing << "\n\n" << app.help();
    return kExitUsage;
  }
  if (auto problem = hx::platform::CheckSettings()) return hx::platform::UsageError("hxdiag", *problem);
  return hx::diag::ui::RunDesktopProgram(argc, argv);
#else
  (void)argc;
  (void)argv;
  std::cerr << app.help();
  return kExitUsage;
#endif
}

}  // namespace hx::diag::cli
