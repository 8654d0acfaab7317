#pragma once
// Settings a process takes from its own configuration (the OpenSSL provider's
// openssl.cnf section) in place of the environment's: the device folder, the
// registry folder and the driver call deadline. Each, once set, is what DeviceDir(),
// RegHiveFolder() and CallTimeoutSetting() answer, whatever the environment says.
//
// They belong to the copy of this library they are set in: a shared library linked
// with its own copy (libhxmodex) takes them through its own export. Thread-safe; set
// them before the first open, as every open reads them.
#include <chrono>
#include <filesystem>
#include <optional>
#include <string_view>

namespace hx::platform {

// A folder setting's text as a folder: absolute, else empty.
std::optional<std::filesystem::path> ParseFolderSetting(std::string_view text);

// An empty path or an empty deadline takes the setting back to the environment's.
void SetDeviceDirOverride(const std::filesystem::path& dir);
void SetRegistryDirOverride(const std::filesystem::path& dir);
void SetCallTimeoutOverride(std::optional<std::chrono::milliseconds> timeout);

std::optional<std::filesystem::path> DeviceDirOverride();
std::optional<std::filesystem::path> RegistryDirOverride();
std::optional<std::chrono::milliseconds> CallTimeoutOverride();

}  // namespace hx::platform
