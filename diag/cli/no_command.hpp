#pragma once
#include <CLI/CLI.hpp>

namespace hx::diag::cli {

// What `hxdiag` does when it is given no command; returns the exit status.
int RunWithoutCommand(CLI::App& app, int argc, char** argv);

}  // namespace hx::diag::cli
