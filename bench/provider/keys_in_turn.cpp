// RSA signatures with several keys in turn, in one process and one thread, for a set
// time: each signature takes the next key and a new EVP_PKEY_CTX (as a TLS server
// makes one per handshake) and signs a SHA-256 digest with PKCS#1 v1.5 padding
// (EVP_PKEY_sign). Which provider signs is the process's OpenSSL configuration's
// choice (OPENSSL_CONF), so the benchmark runs it once with the helixor provider and
// once with OpenSSL's default provider alone. Each key's first signature is checked
// with EVP_PKEY_verify before the clock starts.
//
// Prints "provider NAME", "keys N", "signatures N", "seconds S" and "sign/s R", one
// a line.
//
// Usage: hx_keys_in_turn [--seconds S] KEY.pem...
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/provider.h>
#include <openssl/rsa.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace {

// The digest every signature signs: any 32 bytes do.
constexpr std::array<std::uint8_t, 32> kDigest{0x2c, 0x26, 0xb4, 0x6b, 0x68, 0xff, 0xc6, 0x8f, 0xf9, 0x9b, 0x45,
                                               0x3c, 0x1d, 0x30, 0x41, 0x34, 0x13, 0x42, 0x2d, 0x70, 0x64, 0x83,
                                               0xbf, 0xa0, 0xf9, 0x8a, 0x5e, 0x88, 0x62, 0x66, 0xe7, 0xae};
constexpr double kDefaultSeconds = 10;

struct PkeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct BioFree {
  void operator()(BIO* bio) const { BIO_free(bio); }
};
struct PkeyCtxFree {
  void operator()(EVP_PKEY_CTX* ctx) const { EVP_PKEY_CTX_free(ctx); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;
using PkeyCtx = std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree>;

[[noreturn]] void Fail(const std::string& problem) {
  std::fprintf(stderr, "hx_keys_in_turn: %s\n", problem.c_str());
  std::exit(1);
}

[[noreturn]] void Usage(const char* problem) {
  std::fprintf(stderr, "hx_keys_in_turn: %s\nusage: hx_keys_in_turn [--seconds S] KEY.pem...\n", problem);
  std::exit(2);
}

Pkey Load(const std::string& path) {
  const std::unique_ptr<BIO, BioFree> file(BIO_new_file(path.c_str(), "r"));
  if (!file) Fail("cannot open " + path);
  Pkey key(PEM_read_bio_PrivateKey(file.get(), nullptr, nullptr, nullptr));
  if (!key) Fail("no private key in " + path);
  return key;
}

// A context on key set up for a PKCS#1 v1.5 signature of a SHA-256 digest, or
// nothing.
PkeyCtx SignContext(EVP_PKEY* key) {
  PkeyCtx ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr));
  if (!ctx || EVP_PKEY_sign_init(ctx.get()) <= 0 || EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) <= 0 ||
      EVP_PKEY_CTX_set_signature_md(ctx.get(), EVP_sha256()) <= 0) {
    return nullptr;
  }
  return ctx;
}

// Signs kDigest with key into signature; false when any step fails.
bool Sign(EVP_PKEY* key, std::vector<std::uint8_t>& signature, std::string& provider) {
  const PkeyCtx ctx = SignContext(key);
  if (!ctx) return false;
  const OSSL_PROVIDER* by = EVP_PKEY_CTX_get0_provider(ctx.get());
  provider = by != nullptr ? OSSL_PROVIDER_get0_name(by) : "(none)";
  size_t length = signature.size();
  return EVP_PKEY_sign(ctx.get(), signature.data(), &length, kDigest.data(), kDigest.size()) > 0;
}

bool Verify(EVP_PKEY* key, const std::vector<std::uint8_t>& signature) {
  const PkeyCtx ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr));
  return ctx && EVP_PKEY_verify_init(ctx.get()) > 0 && EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) > 0 &&
         EVP_PKEY_CTX_set_signature_md(ctx.get(), EVP_sha256()) > 0 &&
         EVP_PKEY_verify(ctx.get(), signature.data(), signature.size(), kDigest.data(), kDigest.size()) == 1;
}

}  // namespace

int main(int argc, char** argv) {
  double seconds = kDefaultSeconds;
  std::vector<std::string> paths;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--seconds") {
      if (i + 1 >= argc) Usage("--seconds lacks its value");
      char* end = nullptr;
      seconds = std::strtod(argv[++i], &end);
      if (end == argv[i] || *end != '\0') Usage("--seconds takes a number");
    } else if (arg.starts_with("--")) {
      Usage("unknown option");
    } else {
      paths.emplace_back(arg);
    }
  }
  if (paths.empty() || seconds <= 0) Usage("no key given, or --seconds not above 0");

  std::vector<Pkey> keys;
  keys.reserve(paths.size());
  for (const std::string& path : paths) keys.push_back(Load(path));
  std::vector<std::vector<std::uint8_t>> signatures;
  signatures.reserve(keys.size());
  std::string provider;
  for (std::size_t i = 0; i < keys.size(); ++i) {
    signatures.emplace_back(static_cast<std::size_t>(EVP_PKEY_get_size(keys[i].get())));
    if (!Sign(keys[i].get(), signatures.back(), provider)) Fail("cannot sign with " + paths[i]);
    if (!Verify(keys[i].get(), signatures.back())) Fail("the signature with " + paths[i] + " does not verify");
  }

  using Clock = std::chrono::steady_clock;
  const auto start = Clock::now();
  const auto end = start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
  std::uint64_t count = 0;
  auto now = start;
  for (std::size_t next = 0; now < end; next = (next + 1) % keys.size()) {
    if (!Sign(keys[next].get(), signatures[next], provider)) Fail("cannot sign with " + paths[next]);
    ++count;
    now = Clock::now();
  }
  const double took = std::chrono::duration<double>(now - start).count();
  std::printf("provider %s\nkeys %zu\nsignatures %llu\nseconds %.3f\nsign/s %.1f\n", provider.c_str(), keys.size(),
              static_cast<unsigned long long>(count), took, static_cast<double>(count) / took);
  return 0;
}
