#pragma once
// Support for the tests and the benchmark of the CryptoAPI stand-in: private folders,
// OpenSSL's own RSA on CryptoAPI's little-endian blocks, and a test key made the way
// the diagnostics program makes its own. Failures show as empty results.
#include <openssl/evp.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "hx/capi/wincrypt.hpp"
#include "test_daemon.hpp"

namespace hx::capi::testing {

using Bytes = std::vector<std::uint8_t>;

struct PkeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;
struct PkeyCtxFree {
  void operator()(EVP_PKEY_CTX* ctx) const { EVP_PKEY_CTX_free(ctx); }
};
using PkeyCtx = std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree>;

// Sets an environment variable for the object's lifetime.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
  std::optional<std::string> previous_;
};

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

// A suite library folder of the test's own (HX_LIB_DIR) holding a copy of
// libhxmodex.so, with more copies outside it that only a name with a path could reach:
// <root>/lib/x.so ("../x.so" from the folder) and <root>/x.so.
class SuiteFolderWithOffload {
 public:
  SuiteFolderWithOffload();
  std::string absoluteOutsidePath() const { return (dir_.path() / "x.so").string(); }

 private:
  hx::testing::TempDir dir_;
  std::optional<ScopedEnv> env_;
};

// first, first + 1, ... (mod 256).
Bytes PatternBytes(std::size_t size, std::uint8_t first = 0);
// A random number below the modulus, little-endian, as long as it.
Bytes RandomBelow(std::span<const std::uint8_t> modulus);

// A new RSA key made by OpenSSL.
Pkey GenerateRsaKey(int bits);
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
// base^exponent mod n with BN_mod_exp, little-endian numbers n's length.
Bytes OpenSslModExp(std::span<const std::uint8_t> base, std::span<const std::uint8_t> exponent,
                    std::span<const std::uint8_t> modulus);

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

// The board's key-operation counter (index 4 of the daemon's statistics).
unsigned long KeyOps(const hx::testing::TestDaemon& daemon);

}  // namespace hx::capi::testing
