#pragma once
// The folders and the call deadline the provider's section of openssl.cnf gives the
// process, in place of its environment's (HX_DEVICE_DIR, HX_REGISTRY_DIR,
// HX_CALL_TIMEOUT_MS):
//
//   [helixor_sect]
//   device_dir = /run/helixor
//   registry_dir = /etc/helixor/registry
//   call_timeout_ms = 5000
//
// A setting the section does not name stays the environment's. The registry folder
// is the provider's own (where the binding reads the "ExpoOffload" registration);
// the device folder and the deadline reach the offload library through its
// OffloadConfigure, when the process first uses it (process_offload.hpp).
#include <openssl/core.h>
#include <openssl/core_dispatch.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

namespace hx::provider {

inline constexpr const char* kDeviceDirName = "device_dir";
inline constexpr const char* kRegistryDirName = "registry_dir";
inline constexpr const char* kCallTimeoutName = "call_timeout_ms";

struct ProviderSettings {
  std::optional<std::filesystem::path> deviceDir;
  std::optional<std::filesystem::path> registryDir;
  std::optional<std::chrono::milliseconds> callTimeout;
};

// The settings of the provider's section: absolute folders, and a deadline of whole
// milliseconds as HX_CALL_TIMEOUT_MS takes it. Empty, with *error naming the
// setting and its value, when one is something else.
std::optional<ProviderSettings> ReadProviderSettings(OSSL_FUNC_core_get_params_fn* getParams,
                                                     const OSSL_CORE_HANDLE* handle, std::string* error);

// The settings in the provider's own copy of the platform (the registry folder the
// binding reads), for the rest of the process.
void ApplyProviderSettings(const ProviderSettings& settings);

}  // namespace hx::provider
