#pragma once
// The "shell open" hook of Save Log: the original asks the shell to open
// the saved log in the text editor. On the desktop that is the desktop's default
// application (xdg-open); the command line prints the path instead.
#include <filesystem>
#include <functional>

namespace hx::diag {

// Called with the saved file and the folder it is in (the working folder). Its
// outcome is not examined.
using ShellOpenHook = std::function<void(const std::filesystem::path& file, const std::filesystem::path& folder)>;

// Starts "xdg-open FILE" in FOLDER, detached (the program does not wait for it and
// leaves no child behind); a failure to start it is ignored.
void OpenWithDesktop(const std::filesystem::path& file, const std::filesystem::path& folder);

}  // namespace hx::diag
