#pragma once
// The command line's answer to the board test page's file dialogs: the files named on
// the line, as the full paths a dialog returns. A relative name is taken in the folder
// the program started in, never in the one an earlier dialog made current.
#include <filesystem>
#include <string>
#include <vector>

#include "../command.hpp"

namespace hx::diag::cli {

// Runs the page's dialog command of `kind` with `paths` as the operator's choice; the
// page's answer (false when it refused the selection).
inline bool ChooseFiles(CommandContext& context, FileDialogKind kind, const std::vector<std::string>& paths) {
  CDiagPage& page = context.page;
  std::vector<std::string> chosen;
  for (const auto& path : paths) chosen.push_back((context.workingDirectory / path).lexically_normal().string());
  page.SetFileDialog([&chosen](const FileDialogRequest&) { return std::optional(chosen); });
  bool taken = false;
  switch (kind) {
    case FileDialogKind::Input: taken = page.OnChooseInputFiles(); break;
    case FileDialogKind::Output: taken = page.OnChooseOutputFile(); break;
    case FileDialogKind::Expected: taken = page.OnChooseExpectedFile(); break;
  }
  page.SetFileDialog(nullptr);
  return taken;
}

}  // namespace hx::diag::cli
