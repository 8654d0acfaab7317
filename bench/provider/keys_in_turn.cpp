// RSA signatures per second of one process signing with several keys in turn (a
// server with several certificates, or a signing service): each PEM key file named is
// read once, then SHA-256 digests are signed (PKCS #1 v1.5) with one key after the
// other for the given time. The process's OpenSSL configuration decides who computes
// (OPENSSL_CONF: OpenSSL alone, or the helixor provider preferred); the first
// signature of each key is checked with its public key.
//
// Usage: hx_keys_in_turn --seconds S KEY.pem...
// Prints: "<signatures> signatures in <seconds> s: <rate> sign/s"
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "hx/platform/openssl_handles.hpp"

namespace {

using Pkey = hx::platform::PkeyPtr;
using PkeyCtx = hx::platform::PkeyCtxPtr;

constexpr std::size_t kDigestBytes = 32;

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "hx_keys_in_turn: %s\n", what);
  std::exit(1);
}

Pkey ReadKey(const char* file) {
  FILE* in = std::fopen(file, "r");
  if (in == nullptr) Fail("a key file does not open");
  Pkey key(PEM_read_PrivateKey(in, nullptr, nullptr, nullptr));
  std::fclose(in);
  if (!key) Fail("a key file holds no private key");
  return key;
}

// One signature of `digest` with `key`; its length (0 on failure).
std::size_t Sign(EVP_PKEY* key, const unsigned char* digest, std::vector<unsigned char>& signature) {
  const PkeyCtx ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr));
  std::size_t length = signature.size();
  if (!ctx || EVP_PKEY_sign_init(ctx.get()) != 1 || EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) != 1 ||
      EVP_PKEY_CTX_set_signature_md(ctx.get(), EVP_sha256()) != 1 ||
      EVP_PKEY_sign(ctx.get(), signature.data(), &length, digest, kDigestBytes) != 1) {
    return 0;
  }
  return length;
}

bool Verifies(EVP_PKEY* key, const unsigned char* digest, const std::vector<unsigned char>& signature,
              std::size_t length) {
  const PkeyCtx ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, key, "provider=default"));
  return ctx && EVP_PKEY_verify_init(ctx.get()) == 1 &&
         EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) == 1 &&
         EVP_PKEY_CTX_set_signature_md(ctx.get(), EVP_sha256()) == 1 &&
         EVP_PKEY_verify(ctx.get(), signature.data(), length, digest, kDigestBytes) == 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4 || std::string_view(argv[1]) != "--seconds") Fail("usage: hx_keys_in_turn --seconds S KEY.pem...");
  const double seconds = std::atof(argv[2]);
  std::vector<Pkey> keys;
  for (int i = 3; i < argc; ++i) keys.push_back(ReadKey(argv[i]));

  unsigned char digest[kDigestBytes];
  for (std::size_t i = 0; i < kDigestBytes; ++i) digest[i] = static_cast<unsigned char>(i * 7 + 1);
  std::vector<unsigned char> signature(1024);
  for (const Pkey& key : keys) {
    const std::size_t length = Sign(key.get(), digest, signature);
    if (length == 0 || !Verifies(key.get(), digest, signature, length)) Fail("a signature does not verify");
  }

  using Clock = std::chrono::steady_clock;
  const auto start = Clock::now();
  const auto until = start + std::chrono::duration<double>(seconds);
  unsigned long count = 0;
  while (Clock::now() < until) {
    for (const Pkey& key : keys) {
      if (Sign(key.get(), digest, signature) == 0) Fail("a signature failed");
      ++count;
    }
  }
  const double took = std::chrono::duration<double>(Clock::now() - start).count();
  std::printf("%lu signatures in %.2f s: %.1f sign/s\n", count, took, static_cast<double>(count) / took);
  return 0;
}
