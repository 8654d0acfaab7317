#pragma once
// Where the suite finds its files.
#include <filesystem>

namespace hx::platform {

// The suite's own library folder, the only place its libraries are loaded from:
// HX_LIB_DIR when set (an absolute folder; a relative one gives an empty path, from
// which nothing loads); otherwise, for code inside a shared library, that library's
// own folder; for code in a program, <program folder>/../lib/helixor.
std::filesystem::path SuiteLibraryDir();
// The folder of the running program (empty when it cannot be found).
std::filesystem::path ProgramDir();
// Folder of the driver's device sockets: the process's own setting
// (process_settings.hpp), else HX_DEVICE_DIR, default /run/helixor.
std::filesystem::path DeviceDir();
// Folder of the installed driver files: HX_SYSTEM_DIR, default /usr/lib/helixor.
std::filesystem::path SystemDir();
// Per-user folders (XDG base directories), each with "helixor" appended:
// $XDG_STATE_HOME (~/.local/state), $XDG_DATA_HOME (~/.local/share),
// $XDG_CONFIG_HOME (~/.config). They are not created here.
std::filesystem::path UserStateDir();
std::filesystem::path UserDataDir();
std::filesystem::path UserConfigDir();

}  // namespace hx::platform
