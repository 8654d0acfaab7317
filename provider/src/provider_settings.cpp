// Reading and checking the provider's folder and deadline settings.
#include "provider_settings.hpp"

#include <array>
#include <string>
#include <tuple>

#include "hx/platform/call_timeout.hpp"
#include "hx/platform/process_settings.hpp"
#include "section_texts.hpp"

namespace hx::provider {

namespace {

// Reads three optional settings and, in a separate step, puts them in force as overrides.
// ReadProviderSettings checks the two folders, then the deadline, and stops at the first text its
// parser rejects, with Refusal wording the error. It sets no override itself, so a refused
// configuration leaves none half applied; the caller passes an accepted result to
// ApplyProviderSettings.
std::string Refusal(const char* name, const char* text, const std::string& wanted) {
  return std::string(name) + " = \"" + text + "\" is not " + wanted;
}

}  // namespace

std::optional<ProviderSettings> ReadProviderSettings(OSSL_FUNC_core_get_params_fn* getParams,
                                                     const OSSL_CORE_HANDLE* handle, std::string* error) {
  constexpr std::array<const char*, 3> kNames = {kDeviceDirName, kRegistryDirName, kCallTimeoutName};
  std::array<const char*, kNames.size()> texts{};
  ReadSectionTexts(getParams, handle, kNames, texts);
  const auto [deviceDir, registryDir, callTimeout] = texts;
  ProviderSettings settings;
  for (auto [name, text, slot] : {std::tuple{kDeviceDirName, deviceDir, &settings.deviceDir},
                                  std::tuple{kRegistryDirName, registryDir, &settings.registryDir}}) {
    if (text == nullptr) continue;
    *slot = platform::ParseFolderSetting(text);
    if (!slot->has_value()) {
      if (error != nullptr) *error = Refusal(name, text, "an absolute folder");
      return std::nullopt;
    }
  }
  if (callTimeout != nullptr) {
    settings.callTimeout = platform::ParseCallTimeout(callTimeout);
    // Tested only when a text was found, so empty here means a rejected text and not an unset
    // deadline.
    if (!settings.callTimeout) {
      if (error != nullptr) {
        *error = Refusal(kCallTimeoutName, callTimeout,
                         "whole milliseconds from 1 to " + std::to_string(platform::kLongestCallTimeout.count()));
      }
      return std::nullopt;
    }
  }
  return settings;
}

// An empty setting makes no call, so an override from an earlier call stays in place instead of
// being cleared.
void ApplyProviderSettings(const ProviderSettings& settings) {
  if (settings.registryDir) platform::SetRegistryDirOverride(*settings.registryDir);
  if (settings.deviceDir) platform::SetDeviceDirOverride(*settings.deviceDir);
  if (settings.callTimeout) platform::SetCallTimeoutOverride(settings.callTimeout);
}

}  // namespace hx::provider
