// `hxdiag` without a command starts the desktop program: the Qt property sheet
// (diag/ui). It says so plainly when there is no display to show it on. A build
// without the desktop front end prints the help instead.
#include "no_command.hpp"

#include <iostream>

#include "command.hpp"
#include "hx/platform/os_version.hpp"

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
  if (auto problem = hx::platform::CheckOsVersion()) {
    std::cerr << "hxdiag: " << *problem << "\n";
    return kExitUsage;
  }
  return hx::diag::ui::RunDesktopProgram(argc, argv, {app.help(), kExitUsage});
#else
  (void)argc;
  (void)argv;
  std::cerr << app.help();
  return kExitUsage;
#endif
}

}  // namespace hx::diag::cli
