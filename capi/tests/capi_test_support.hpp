#pragma once
// Support for the tests and the benchmark of the CryptoAPI stand-in: private folders,
// OpenSSL's own RSA on CryptoAPI's little-endian blocks, and a test key made the way
// the diagnostics program makes its own, beside the offload binding's test support.
// Failures show as empty results.
#include <openssl/evp.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "binding_test_support.hpp"
#include "hx/capi/wincrypt.hpp"
#include "hx/platform/openssl_handles.hpp"
#include "test_daemon.hpp"

namespace hx::capi::testing {

using offload_binding::testing::Bytes;
using offload_binding::testing::GenerateRsaKey;
using offload_binding::testing::KeyOps;
using offload_binding::testing::OpenSslModExp;
using offload_binding::testing::Pkey;
using offload_binding::testing::RandomBelow;
using offload_binding::testing::ScopedEnv;
using offload_binding::testing::SuiteFolderWithOffload;
using PkeyCtx = platform::PkeyCtxPtr;

// A private XDG_DATA_HOME: the key containers of the object's lifetime live there.
class PrivateDataHome {
 public:
  PrivateDataHome();
  std::filesystem::path keyFolder() const;
  std::filesystem::path ContainerFile(const std::string& name) const;

 private:
  hx::testing::TempDir dir_;
  ScopedEnv env_;
};

// first, first + 1, ... (mod 256).
Bytes PatternBytes(std::size_t size, std::uint8_t first = 0);
// The key a container's file holds, read with OpenSSL.
Pkey ReadKeyFile(const std::filesystem::path& file);

// An OpenSSL context for RSA encryption or decryption with the given padding.
PkeyCtx RsaContext(EVP_PKEY* key, bool encrypt, int padding);
// PKCS #1 v1.5 with OpenSSL's EVP interface; blocks least significant byte first.
Bytes OpenSslEncrypt(EVP_PKEY* key, std::span<const std::uint8_t> message);
std::optional<Bytes> OpenSslDecrypt(EVP_PKEY* key, std::span<const std::uint8_t> block);
// The raw RSA public operation on a block given most significant byte first; the
// result least significant byte first.
Bytes OpenSslRawEncrypt(EVP_PKEY* key, std::span<const std::uint8_t> block);

// CryptEncrypt of `message` into one block (empty when a call fails).
Bytes CapiEncrypt(HCRYPTKEY key, std::span<const std::uint8_t> message);
// CryptDecrypt of one block; empty, with the error code, when the call fails.
std::optional<Bytes> CapiDecrypt(HCRYPTKEY key, std::span<const std::uint8_t> block, DWORD* error = nullptr);

// The diagnostics program's test key: container re-created, key-exchange key of
// `bits` generated with the length in the key flags. Destroyed and released at the end.
class TestKey {
 public:
  TestKey(const char* container, DWORD bits);
  ~TestKey();
  TestKey(const TestKey&) = delete;
  TestKey& operator=(const TestKey&) = delete;
  bool ok() const { return key_ != 0; }
  HCRYPTPROV provider() const { return provider_; }
  HCRYPTKEY key() const { return key_; }

 private:
  HCRYPTPROV provider_ = 0;
  HCRYPTKEY key_ = 0;
};

}  // namespace hx::capi::testing
