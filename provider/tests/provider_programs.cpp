#include "provider_programs.hpp"

#include <chrono>
#include <stdexcept>

#include "bounded_process.hpp"
#include "hx/offload_binding/expo_offload.hpp"
#include "hx/platform/registry.hpp"
#include "test_daemon.hpp"

namespace hx::provider::testing {

std::filesystem::path ProviderDir() { return hx::testing::BuildDir() / "lib" / "helixor"; }

std::vector<std::string> ProviderOptions() {
  // The "?" makes the property a preference: an algorithm that helixor lacks still comes from the
  // default provider.
  return {"-provider-path", ProviderDir().string(), "-provider",        "helixor", "-provider",
          "default",        "-propquery",           "?provider=helixor"};
}

void RegisterOffloadLibrary() {
  const bool registered = platform::RegSetValue(platform::Hive::LocalMachine, offload_binding::kOffloadRegistryKey,
                                                offload_binding::kExpoOffloadValueName,
                                                platform::RegValue::String(offload_binding::kHxmodexLibraryName));
  if (!registered) throw std::runtime_error("cannot register the offload library");
}

std::string MakeServerCertificate(const std::filesystem::path& key, const std::filesystem::path& certificate) {
  const ProcessResult made =
      RunBounded({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key.string(), "-out",
                  certificate.string(), "-subj", "/CN=localhost", "-days", "2"},
                 std::chrono::seconds(30));
  return made.status == 0 ? std::string() : made.output;
}

}  // namespace hx::provider::testing
