// `hxdiag` without a command. For now it prints the help and exits with 2.
//
// Hook for the desktop front end (diag/ui): this is where the Qt sheet starts. It
// will construct the QApplication with argc/argv and run
// CHxDiagApp::InitInstance with the Qt sheet's modal run.
#include <iostream>

#include "command.hpp"
#include "no_command.hpp"

namespace hx::diag::cli {

int RunWithoutCommand(CLI::App& app, int /*argc*/, char** /*argv*/) {
  std::cerr << app.help();
  return kExitUsage;
}

}  // namespace hx::diag::cli
