#pragma once
// What a program that loads the provider needs from a test: where the provider is,
// openssl's options that load it, and the offload library registered in the test's
// private registry (HX_REGISTRY_DIR) for the provider's process to bind.
#include <filesystem>
#include <string>
#include <vector>

namespace hx::provider::testing {

// The suite's library folder of the build tree, where helixor.so and libhxmodex.so are.
std::filesystem::path ProviderDir();

// openssl's command-line options that load helixor.so and the default provider and
// prefer the provider's algorithms.
std::vector<std::string> ProviderOptions();

// Names libhxmodex.so as the offload library in the registry; throws when it cannot.
void RegisterOffloadLibrary();

// Makes a TLS server's RSA-2048 key and self-signed certificate (CN=localhost) with
// plain openssl; empty, or what openssl said when it failed.
std::string MakeServerCertificate(const std::filesystem::path& key, const std::filesystem::path& certificate);

}  // namespace hx::provider::testing
