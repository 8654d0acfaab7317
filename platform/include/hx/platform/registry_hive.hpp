#pragma once
// Where each hive of the registry store is kept, and a health check of its file.
// A hive is one file named after it ("HKLM", "HKCU") in its folder; writers also keep
// a lock file (".HKLM.lock") and, while writing, a temporary file (".HKLM.tmp.*") there.
#include <filesystem>
#include <optional>
#include <string>

#include "hx/platform/registry.hpp"

namespace hx::platform {

// The process's own registry folder when set (process_settings.hpp), else
// HX_REGISTRY_DIR when set; else /etc/helixor/registry (HKLM) or
// $XDG_CONFIG_HOME/helixor/registry, default ~/.config/helixor/registry (HKCU).
std::filesystem::path RegHiveFolder(Hive hive);
std::filesystem::path RegHiveFile(Hive hive);

// Empty when the hive's file is missing (an empty hive) or reads cleanly; otherwise
// why it cannot be read. Reads of such a hive find nothing and writes refuse it.
std::optional<std::string> RegCheckHive(Hive hive);

}  // namespace hx::platform
