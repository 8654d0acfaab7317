/*
 * Gives the tests a scratch environment and a second opinion on RSA results. The environment
 * helpers point variables at temporary folders and put the old values back when they go. The
 * OpenSSL helpers compute with OpenSSL directly and turn blocks around where needed, so that their
 * results can be compared with those of the Crypt calls wrapped by CapiEncrypt, CapiDecrypt and
 * TestKey. Most byte order conversion happens here, so a caller has to mind which order each
 * helper takes.
 */
#include "capi_test_support.hpp"

#include <openssl/bn.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace hx::capi::testing {

namespace {

namespace fs = std::filesystem;

struct BnFree {
  void operator()(BIGNUM* n) const { BN_free(n); }
};
using Bn = std::unique_ptr<BIGNUM, BnFree>;

constexpr std::size_t kKeyOps = 4;

Bn FromLe(std::span<const std::uint8_t> bytes) {
  return Bn(BN_lebin2bn(bytes.data(), static_cast<int>(bytes.size()), nullptr));
}

// Only the result is reversed, to least significant byte first. The message goes to OpenSSL as it
// stands, which is why a raw block must come most significant byte first.
Bytes Encrypt(EVP_PKEY* key, std::span<const std::uint8_t> message, int padding) {
  const PkeyCtx ctx = RsaContext(key, true, padding);
  Bytes block(static_cast<std::size_t>(EVP_PKEY_get_size(key)));
  std::size_t length = block.size();
  if (!ctx || EVP_PKEY_encrypt(ctx.get(), block.data(), &length, message.data(), message.size()) != 1) return {};
  block.resize(length);
  std::reverse(block.begin(), block.end());
  return block;
}

}  // namespace

ScopedEnv::ScopedEnv(const char* name, const std::string& value) : name_(name) {
  // Copied before setenv, which may invalidate the pointer getenv returned. The optional tells a
  // variable that was unset from one that was empty, and the destructor needs to know which.
  // `name` itself is kept as a pointer and must outlive the object.
  if (const char* old = std::getenv(name)) previous_ = old;
  ::setenv(name, value.c_str(), 1);
}

ScopedEnv::~ScopedEnv() {
  if (previous_) {
    ::setenv(name_, previous_->c_str(), 1);
  } else {
    ::unsetenv(name_);
  }
}

// Relies on dir_ being declared before env_: the folder exists when its path is read, and on
// destruction the variable is restored before the folder goes.
PrivateDataHome::PrivateDataHome() : env_("XDG_DATA_HOME", dir_.path().string()) {}

fs::path PrivateDataHome::keyFolder() const { return dir_.path() / "helixor" / "keys"; }

fs::path PrivateDataHome::ContainerFile(const std::string& name) const { return keyFolder() / (name + ".key"); }

SuiteFolderWithOffload::SuiteFolderWithOffload() {
  const fs::path library = hx::testing::BuildDir() / "lib" / "helixor" / "libhxmodex.so";
  const fs::path folder = dir_.path() / "lib" / "helixor";
  fs::create_directories(folder);
  for (const fs::path& copy : {folder / "libhxmodex.so", dir_.path() / "lib" / "x.so", dir_.path() / "x.so"}) {
    fs::copy_file(library, copy);
  }
  // Set only once the copies are in place, hence an optional filled here and not a member set up
  // before the body runs.
  env_.emplace("HX_LIB_DIR", folder.string());
}

Bytes PatternBytes(std::size_t size, std::uint8_t first) {
  Bytes bytes(size);
  // The cast wraps at 256: a first value of 254 and a size of 4 give 254, 255, 0, 1.
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(first + i);
  return bytes;
}

Bytes RandomBelow(std::span<const std::uint8_t> modulus) {
  Bytes value(modulus.size());
  RAND_bytes(value.data(), static_cast<int>(value.size()));
  // Clearing the most significant byte puts the value below any modulus whose own last byte is not
  // zero. The modulus must not be empty.
  value.back() = 0;
  return value;
}

Pkey GenerateRsaKey(int bits) {
  return Pkey(EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", static_cast<std::size_t>(bits)));
}

Pkey ReadKeyFile(const fs::path& file) {
  FILE* in = std::fopen(file.c_str(), "r");
  if (in == nullptr) return nullptr;
  // An empty container file holds no PEM block, so this gives null just as a missing file does.
  Pkey key(PEM_read_PrivateKey(in, nullptr, nullptr, nullptr));
  std::fclose(in);
  return key;
}

PkeyCtx RsaContext(EVP_PKEY* key, bool encrypt, int padding) {
  PkeyCtx ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr));
  // The padding can be set only after the init call has chosen the operation, so the order of
  // these conditions matters.
  if (!ctx || (encrypt ? EVP_PKEY_encrypt_init(ctx.get()) : EVP_PKEY_decrypt_init(ctx.get())) != 1 ||
      EVP_PKEY_CTX_set_rsa_padding(ctx.get(), padding) != 1) {
    return nullptr;
  }
  return ctx;
}

Bytes OpenSslEncrypt(EVP_PKEY* key, std::span<const std::uint8_t> message) {
  return Encrypt(key, message, RSA_PKCS1_PADDING);
}

Bytes OpenSslRawEncrypt(EVP_PKEY* key, std::span<const std::uint8_t> block) {
  return Encrypt(key, block, RSA_NO_PADDING);
}

std::optional<Bytes> OpenSslDecrypt(EVP_PKEY* key, std::span<const std::uint8_t> block) {
  const PkeyCtx ctx = RsaContext(key, false, RSA_PKCS1_PADDING);
  Bytes reversed(block.rbegin(), block.rend());
  // The message is shorter than its block, so a buffer of the block's size is enough; OpenSSL then
  // sets `length` to the real size.
  Bytes message(reversed.size());
  std::size_t length = message.size();
  if (!ctx || EVP_PKEY_decrypt(ctx.get(), message.data(), &length, reversed.data(), reversed.size()) != 1) {
    return std::nullopt;
  }
  message.resize(length);
  return message;
}

Bytes OpenSslModExp(std::span<const std::uint8_t> base, std::span<const std::uint8_t> exponent,
                    std::span<const std::uint8_t> modulus) {
  const Bn b = FromLe(base), e = FromLe(exponent), n = FromLe(modulus), r(BN_new());
  BN_CTX* ctx = BN_CTX_new();
  const bool done = ctx != nullptr && BN_mod_exp(r.get(), b.get(), e.get(), n.get(), ctx) == 1;
  BN_CTX_free(ctx);
  // Sized like the modulus, with zeros at the high end when the result is shorter, so it can be
  // compared byte for byte with a block.
  Bytes result(modulus.size());
  if (!done || BN_bn2lebinpad(r.get(), result.data(), static_cast<int>(result.size())) < 0) return {};
  return result;
}

Bytes CapiEncrypt(HCRYPTKEY key, std::span<const std::uint8_t> message) {
  DWORD length = static_cast<DWORD>(message.size());
  // With no buffer the call only reports the ciphertext's size. `length` goes in as the message's
  // size and comes out as the block's: 5 bytes under a 2048-bit key give 256.
  if (!CryptEncrypt(key, 0, TRUE, 0, nullptr, &length, 0)) return {};
  Bytes buffer(length);
  std::copy(message.begin(), message.end(), buffer.begin());
  // The size query overwrote it; without the reset the whole buffer would be taken as the message.
  length = static_cast<DWORD>(message.size());
  if (!CryptEncrypt(key, 0, TRUE, 0, buffer.data(), &length, static_cast<DWORD>(buffer.size())) ||
      length != buffer.size()) {
    return {};
  }
  return buffer;
}

std::optional<Bytes> CapiDecrypt(HCRYPTKEY key, std::span<const std::uint8_t> block, DWORD* error) {
  Bytes buffer(block.begin(), block.end());
  DWORD length = static_cast<DWORD>(buffer.size());
  // Decrypts in place: the plaintext replaces the start of the buffer and `length` shrinks to its
  // size.
  if (!CryptDecrypt(key, 0, TRUE, 0, buffer.data(), &length)) {
    if (error != nullptr) *error = GetLastError();
    return std::nullopt;
  }
  buffer.resize(length);
  return buffer;
}

TestKey::TestKey(const char* container, DWORD bits) {
  HCRYPTPROV deleted = 0;
  // Clears away a container left by an earlier run, since CRYPT_NEWKEYSET fails on one that
  // exists. The result is ignored because there may be none, and a deleting call yields no handle
  // to release.
  CryptAcquireContextA(&deleted, container, nullptr, PROV_RSA_FULL, CRYPT_DELETEKEYSET);
  if (!CryptAcquireContextA(&provider_, container, nullptr, PROV_RSA_FULL, CRYPT_NEWKEYSET)) {
    provider_ = 0;
    return;
  }
  // A failure leaves key_ at 0, so ok() is false, while the provider is still released by the
  // destructor.
  if (!CryptGenKey(provider_, AT_KEYEXCHANGE, KeyLengthFlags(bits), &key_)) key_ = 0;
}

TestKey::~TestKey() {
  // The key belongs to the provider, so it is destroyed before the context is released.
  if (key_ != 0) CryptDestroyKey(key_);
  if (provider_ != 0) CryptReleaseContext(provider_, 0);
}

unsigned long KeyOps(const hx::testing::TestDaemon& daemon) { return daemon.Stats().at(kKeyOps); }

}  // namespace hx::capi::testing
