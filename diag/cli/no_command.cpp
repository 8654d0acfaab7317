// `hxdiag` without a command starts the desktop program: the Qt property sheet
// (diag/ui). It says so plainly when there is no display to show it on. hxdiag
// itself links no user-interface toolkit: it hands over to hxdiag-desktop, the same
// commands with the desktop program, installed beside it by its own package; without
// that it prints the help and says where the desktop program is.
#include "no_command.hpp"

#include <unistd.h>

#include <filesystem>
#include <iostream>

#include "command.hpp"
#include "hx/platform/command_line.hpp"
#include "hx/platform/paths.hpp"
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
  return hx::diag::ui::RunDesktopProgram(argc, argv, {app.help(), kExitUsage});
#else
  (void)argc;
  const std::filesystem::path desktop = hx::platform::ProgramDir() / "hxdiag-desktop";
  if (::access(desktop.c_str(), X_OK) == 0) ::execv(desktop.c_str(), argv);
  std::cerr << "hxdiag: the desktop program is hxdiag-desktop, in the package helixor-desktop; without it, hxdiag "
               "runs the commands below.\n\n"
            << app.help();
  return kExitUsage;
#endif
}

}  // namespace hx::diag::cli
