#include "provider_programs.hpp"

#include <stdexcept>

#include "hx/offload_binding/expo_offload.hpp"
#include "hx/platform/registry.hpp"
#include "test_daemon.hpp"

namespace hx::provider::testing {

std::filesystem::path ProviderDir() { return hx::testing::BuildDir() / "lib" / "helixor"; }

std::vector<std::string> ProviderOptions() {
  return {"-provider-path", ProviderDir().string(), "-provider",        "helixor", "-provider",
          "default",        "-propquery",           "?provider=helixor"};
}

void RegisterOffloadLibrary() {
  const bool registered = platform::RegSetValue(platform::Hive::LocalMachine, offload_binding::kOffloadRegistryKey,
                                                offload_binding::kExpoOffloadValueName,
                                                platform::RegValue::String(offload_binding::kHxmodexLibraryName));
  if (!registered) throw std::runtime_error("cannot register the offload library");
}

}  // namespace hx::provider::testing
