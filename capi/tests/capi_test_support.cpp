#include "capi_test_support.hpp"

#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <algorithm>
#include <cstdio>

namespace hx::capi::testing {

namespace {

namespace fs = std::filesystem;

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

// Relies on dir_ being declared before env_: the folder exists when its path is read, and on
// destruction the variable is restored before the folder goes.
PrivateDataHome::PrivateDataHome() : env_("XDG_DATA_HOME", dir_.path().string()) {}

fs::path PrivateDataHome::keyFolder() const { return dir_.path() / "helixor" / "keys"; }

fs::path PrivateDataHome::ContainerFile(const std::string& name) const { return keyFolder() / (name + ".key"); }

Bytes PatternBytes(std::size_t size, std::uint8_t first) {
  Bytes bytes(size);
  // The cast wraps at 256: a first value of 254 and a size of 4 give 254, 255, 0, 1.
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(first + i);
  return bytes;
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

}  // namespace hx::capi::testing
