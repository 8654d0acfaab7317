#pragma once
// Support for the tests of the offload binding and of its callers: a private suite
// library folder, OpenSSL's own arithmetic on the library's little-endian numbers, and
// the board's request count. Failures show as empty results.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "hx/platform/openssl_handles.hpp"
#include "scoped_env.hpp"
#include "test_daemon.hpp"

namespace hx::offload_binding::testing {

using Bytes = std::vector<std::uint8_t>;
using Pkey = platform::PkeyPtr;
using platform::testing::ScopedEnv;

// A suite library folder of the test's own (HX_LIB_DIR) holding a copy of
// libhxmodex.so, with more copies outside it that only a name with a path could reach:
// <root>/lib/x.so ("../x.so" from the folder) and <root>/x.so.
class SuiteFolderWithOffload {
 public:
  SuiteFolderWithOffload();
  // The same with `library` copied in as libhxmodex.so.
  explicit SuiteFolderWithOffload(const std::string& library);
  std::string absoluteOutsidePath() const { return (dir_.path() / "x.so").string(); }

 private:
  hx::testing::TempDir dir_;
  std::optional<ScopedEnv> env_;
};

// A random number below the modulus, little-endian, as long as it.
Bytes RandomBelow(std::span<const std::uint8_t> modulus);

// A new RSA key made by OpenSSL.
Pkey GenerateRsaKey(int bits);

// base^exponent mod n with BN_mod_exp, little-endian numbers n's length.
Bytes OpenSslModExp(std::span<const std::uint8_t> base, std::span<const std::uint8_t> exponent,
                    std::span<const std::uint8_t> modulus);

// The board's key-operation counter (index 4 of the daemon's statistics).
unsigned long KeyOps(const hx::testing::TestDaemon& daemon);

}  // namespace hx::offload_binding::testing
