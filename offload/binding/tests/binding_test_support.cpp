/*
 * Builds the surroundings the offload tests run in and computes the answers they expect. A suite
 * folder object first copies the library into a temporary tree and then points HX_LIB_DIR at the
 * inner folder, so a binding has to be created after it. The expected answers come from OpenSSL
 * alone, independent of the board.
 */
#include "binding_test_support.hpp"

#include <openssl/bn.h>
#include <openssl/rand.h>

#include <filesystem>

namespace hx::offload_binding::testing {

namespace {

namespace fs = std::filesystem;

constexpr std::size_t kKeyOps = 4;

platform::BnPtr FromLe(std::span<const std::uint8_t> bytes) {
  return platform::BnPtr(BN_lebin2bn(bytes.data(), static_cast<int>(bytes.size()), nullptr));
}

}  // namespace

SuiteFolderWithOffload::SuiteFolderWithOffload()
    : SuiteFolderWithOffload((hx::testing::BuildDir() / "lib" / "helixor" / "libhxmodex.so").string()) {}

SuiteFolderWithOffload::SuiteFolderWithOffload(const std::string& library) {
  const fs::path folder = dir_.path() / "lib" / "helixor";
  fs::create_directories(folder);
  for (const fs::path& copy : {folder / "libhxmodex.so", dir_.path() / "lib" / "x.so", dir_.path() / "x.so"}) {
    fs::copy_file(library, copy);
  }
  env_.emplace("HX_LIB_DIR", folder.string());
}

Bytes RandomBelow(std::span<const std::uint8_t> modulus) {
  Bytes value(modulus.size());
  RAND_bytes(value.data(), static_cast<int>(value.size()));
  // The last byte is the highest, so the value is below a modulus whose own last byte is not zero.
  // A modulus padded to an even length ends in zero; for such a key, pass only its block bytes.
  value.back() = 0;
  return value;
}

Pkey GenerateRsaKey(int bits) {
  return Pkey(EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", static_cast<std::size_t>(bits)));
}

Bytes OpenSslModExp(std::span<const std::uint8_t> base, std::span<const std::uint8_t> exponent,
                    std::span<const std::uint8_t> modulus) {
  const platform::BnPtr b = FromLe(base), e = FromLe(exponent), n = FromLe(modulus), r(BN_new());
  const platform::BnCtxPtr ctx(BN_CTX_new());
  const bool done = ctx != nullptr && BN_mod_exp(r.get(), b.get(), e.get(), n.get(), ctx.get()) == 1;
  Bytes result(modulus.size());
  if (!done || BN_bn2lebinpad(r.get(), result.data(), static_cast<int>(result.size())) < 0) return {};
  return result;
}

unsigned long KeyOps(const hx::testing::TestDaemon& daemon) { return daemon.Stats().at(kKeyOps); }

}  // namespace hx::offload_binding::testing
