/*
 * Runs one board daemon for the whole test program, loads the provider through a generated
 * openssl.cnf, and wraps OpenSSL's sign, verify, encrypt and decrypt calls for tests. The global
 * environment must be set up before the board's counter is read; tests then compare readings taken
 * before and after an operation. The library context passed to the crypto helpers decides whose
 * algorithms run: nullptr is the process's default context, while a configured one prefers the
 * provider. Failures come back through the return value.
 */
#include "provider_test_support.hpp"

#include <gtest/gtest.h>
#include <openssl/bio.h>
#include <openssl/pem.h>
#include <openssl/provider.h>
#include <openssl/rsa.h>

#include <fstream>
#include <iterator>
#include <memory>

namespace hx::provider::testing {

namespace {

// One board, so that fault injection reaches every request.
constexpr const char* kOneBoard = "[[board]]\ntype = 0x0610\nslot = 4\n";
constexpr std::size_t kKeyOpsCounter = 4;

// The memory belongs to the BIO and has no terminating zero, so the text is copied by length
// before the BIO is freed.
std::string BioText(BIO* bio) {
  char* data = nullptr;
  const long length = BIO_get_mem_data(bio, &data);
  return std::string(data, static_cast<std::size_t>(length));
}

}  // namespace

// Members are built in declaration order, registry_ then daemon_, so both exist when the library
// is registered.
OffloadEnvironment::OffloadEnvironment() : daemon_(kOneBoard) { RegisterOffloadLibrary(); }

unsigned long OffloadEnvironment::KeyOps() const { return daemon_.Stats().at(kKeyOpsCounter); }

// Made before the first test, removed after the last.
class OffloadEnvironmentHolder : public ::testing::Environment {
 public:
  // Uses new because the constructor is private: friendship reaches this class but not
  // std::make_unique.
  void SetUp() override { environment_.reset(new OffloadEnvironment()); }
  void TearDown() override { environment_.reset(); }
  static inline std::unique_ptr<OffloadEnvironment> environment_;
};

namespace {
// Registered during static initialisation, before the tests run; GoogleTest owns and deletes the
// holder.
[[maybe_unused]] ::testing::Environment* const gHolder =
    ::testing::AddGlobalTestEnvironment(new OffloadEnvironmentHolder);
}

// Valid only between SetUp and TearDown; outside them the pointer is null.
OffloadEnvironment& OffloadEnvironment::Get() { return *OffloadEnvironmentHolder::environment_; }

::testing::AssertionResult HoldCrtOperands(const std::function<bool()>& privateKeyOperation) {
  constexpr int kSingleRequestsInARow = 4;
  for (int single = 0; single < kSingleRequestsInARow; ++single) {
    const unsigned long before = KeyOps();
    if (!privateKeyOperation()) return ::testing::AssertionFailure() << "the private-key operation failed";
    // The counter covers the whole board, so other traffic during the operation would be counted
    // too. Readings of 10 then 11 give 1 and the loop goes on; 11 then 300 give 289, a derivation,
    // and it stops.
    const unsigned long requests = KeyOps() - before;
    if (requests == 0) return ::testing::AssertionFailure() << "the private-key operation did not reach the board";
    if (requests > 1) return ::testing::AssertionSuccess() << "derived in " << requests << " board requests";
  }
  return ::testing::AssertionSuccess() << "held already";
}

std::string OpensslConfig(const std::string& helixorSettings) {
  // The settings land inside helixor_sect, and the newline after them keeps the last one apart
  // from the next header. The default provider is activated by name because OpenSSL does not load
  // it by itself once another is configured. The "?" makes the property a preference, so
  // algorithms helixor lacks still resolve.
  return "openssl_conf = openssl_init\n"
         "[openssl_init]\n"
         "providers = provider_sect\n"
         "alg_section = algorithm_sect\n"
         "[provider_sect]\n"
         "helixor = helixor_sect\n"
         "default = default_sect\n"
         "[helixor_sect]\n"
         "module = " +
         (ProviderDir() / "helixor.so").string() +
         "\n"
         "activate = 1\n" +
         helixorSettings +
         "\n"
         "[default_sect]\n"
         "activate = 1\n"
         "[algorithm_sect]\n"
         "default_properties = ?provider=helixor\n";
}

std::filesystem::path WriteOpensslConfig(const std::filesystem::path& folder, const std::string& helixorSettings) {
  const std::filesystem::path file = folder / "openssl.cnf";
  // Replaces an earlier openssl.cnf in the folder, so a test can call this again with other
  // settings.
  WriteFile(file, OpensslConfig(helixorSettings));
  return file;
}

HelixorLibCtx::HelixorLibCtx(const std::string& helixorSettings) : ctx_(OSSL_LIB_CTX_new()) {
  const std::filesystem::path config = WriteOpensslConfig(dir_.path(), helixorSettings);
  // A failure is kept in loaded_ rather than thrown, so tests must check loaded() before relying
  // on the provider.
  loaded_ = ctx_ && OSSL_LIB_CTX_load_config(ctx_.get(), config.c_str()) == 1 &&
            OSSL_PROVIDER_available(ctx_.get(), "helixor") == 1;
}

EVP_PKEY* SharedRsaKey() {
  // Generated on first use; the static keeps ownership, so callers must not free the pointer.
  static const PkeyPtr key = GenerateRsaKey(2048);
  return key.get();
}

PkeyPtr GenerateRsaKey(int bits) {
  // The size travels through a variadic argument that OpenSSL reads as size_t, so the cast is
  // required.
  return PkeyPtr(EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", static_cast<std::size_t>(bits)));
}

std::string PrivateKeyPem(EVP_PKEY* key) {
  const BioPtr bio(BIO_new(BIO_s_mem()));
  // With no cipher given, the key is written unencrypted.
  PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr);
  return BioText(bio.get());
}

std::string PublicKeyPem(EVP_PKEY* key) {
  const BioPtr bio(BIO_new(BIO_s_mem()));
  PEM_write_bio_PUBKEY(bio.get(), key);
  return BioText(bio.get());
}

PkeyPtr ReadPrivateKeyPem(OSSL_LIB_CTX* libctx, const std::string& pem) {
  // The BIO reads pem in place without copying, so the string must outlive the parsing.
  const BioPtr bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  return PkeyPtr(PEM_read_bio_PrivateKey_ex(bio.get(), nullptr, nullptr, nullptr, libctx, nullptr));
}

void WriteFile(const std::filesystem::path& file, const std::string& text) {
  // The temporary stream closes at the end of the statement, so the file is flushed before the
  // function returns.
  std::ofstream(file, std::ios::binary) << text;
}

Bytes ReadFileBytes(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string OperationProvider(EVP_PKEY_CTX* ctx) {
  const OSSL_PROVIDER* provider = EVP_PKEY_CTX_get0_provider(ctx);
  return provider != nullptr ? OSSL_PROVIDER_get0_name(provider) : "";
}

Bytes DigestSign(OSSL_LIB_CTX* libctx, EVP_PKEY* key, const SignatureScheme& scheme, const Bytes& data,
                 std::string* provider) {
  const MdCtxPtr md(EVP_MD_CTX_new());
  EVP_PKEY_CTX* pctx = nullptr;  // owned by md
  // Padding is set before the salt length because OpenSSL accepts a salt length only for PSS.
  if (!md || EVP_DigestSignInit_ex(md.get(), &pctx, scheme.digest, libctx, nullptr, key, nullptr) != 1 ||
      EVP_PKEY_CTX_set_rsa_padding(pctx, scheme.padding) != 1 ||
      (scheme.padding == RSA_PKCS1_PSS_PADDING && EVP_PKEY_CTX_set_rsa_pss_saltlen(pctx, scheme.saltLength) != 1)) {
    return {};
  }
  if (provider != nullptr) *provider = OperationProvider(pctx);
  std::size_t length = 0;
  // The first call only asks for the largest signature size; the second signs and sets the actual
  // length.
  if (EVP_DigestSign(md.get(), nullptr, &length, data.data(), data.size()) != 1) return {};
  Bytes signature(length);
  if (EVP_DigestSign(md.get(), signature.data(), &length, data.data(), data.size()) != 1) return {};
  signature.resize(length);
  return signature;
}

bool DigestVerify(OSSL_LIB_CTX* libctx, EVP_PKEY* key, const SignatureScheme& scheme, const Bytes& data,
                  const Bytes& signature, std::string* provider) {
  const MdCtxPtr md(EVP_MD_CTX_new());
  EVP_PKEY_CTX* pctx = nullptr;
  if (!md || EVP_DigestVerifyInit_ex(md.get(), &pctx, scheme.digest, libctx, nullptr, key, nullptr) != 1 ||
      EVP_PKEY_CTX_set_rsa_padding(pctx, scheme.padding) != 1 ||
      (scheme.padding == RSA_PKCS1_PSS_PADDING && EVP_PKEY_CTX_set_rsa_pss_saltlen(pctx, scheme.saltLength) != 1)) {
    return false;
  }
  if (provider != nullptr) *provider = OperationProvider(pctx);
  // Both a mismatch (0) and an error (negative) become false.
  return EVP_DigestVerify(md.get(), signature.data(), signature.size(), data.data(), data.size()) == 1;
}

namespace {

PkeyCtxPtr CipherContext(OSSL_LIB_CTX* libctx, EVP_PKEY* key, const CipherScheme& scheme, bool encrypt) {
  PkeyCtxPtr ctx(EVP_PKEY_CTX_new_from_pkey(libctx, key, nullptr));
  if (!ctx || (encrypt ? EVP_PKEY_encrypt_init(ctx.get()) : EVP_PKEY_decrypt_init(ctx.get())) != 1 ||
      EVP_PKEY_CTX_set_rsa_padding(ctx.get(), scheme.padding) != 1) {
    return nullptr;
  }
  if (scheme.oaepDigest != nullptr && EVP_PKEY_CTX_set_rsa_oaep_md_name(ctx.get(), scheme.oaepDigest, nullptr) != 1) {
    return nullptr;
  }
  if (!scheme.label.empty()) {
    // The context takes the label's copy as its own.
    auto* label = static_cast<unsigned char*>(OPENSSL_memdup(scheme.label.data(), scheme.label.size()));
    // The context owns the label only if this call succeeds, so the failure path frees it here.
    if (EVP_PKEY_CTX_set0_rsa_oaep_label(ctx.get(), label, static_cast<int>(scheme.label.size())) != 1) {
      OPENSSL_free(label);
      return nullptr;
    }
  }
  return ctx;
}

}  // namespace

Bytes Encrypt(OSSL_LIB_CTX* libctx, EVP_PKEY* key, const CipherScheme& scheme, const Bytes& message,
              std::string* provider) {
  const PkeyCtxPtr ctx = CipherContext(libctx, key, scheme, true);
  if (!ctx) return {};
  if (provider != nullptr) *provider = OperationProvider(ctx.get());
  // The modulus size bounds the output, 256 bytes for a 2048-bit key; length goes in as capacity
  // and comes back as bytes written.
  Bytes block(static_cast<std::size_t>(EVP_PKEY_get_size(key)));
  std::size_t length = block.size();
  if (EVP_PKEY_encrypt(ctx.get(), block.data(), &length, message.data(), message.size()) != 1) return {};
  block.resize(length);
  return block;
}

// An empty vector is a valid decrypted message, so failure is nullopt instead.
std::optional<Bytes> Decrypt(OSSL_LIB_CTX* libctx, EVP_PKEY* key, const CipherScheme& scheme, const Bytes& block,
                             std::string* provider) {
  const PkeyCtxPtr ctx = CipherContext(libctx, key, scheme, false);
  if (!ctx) return std::nullopt;
  if (provider != nullptr) *provider = OperationProvider(ctx.get());
  Bytes message(static_cast<std::size_t>(EVP_PKEY_get_size(key)));
  std::size_t length = message.size();
  if (EVP_PKEY_decrypt(ctx.get(), message.data(), &length, block.data(), block.size()) != 1) return std::nullopt;
  message.resize(length);
  return message;
}

Bytes PatternBytes(std::size_t size, std::uint8_t first) {
  Bytes bytes(size);
  // Values wrap at 256: starting from 1, index 254 holds 255 and index 255 holds 0.
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(first + i);
  return bytes;
}

int TimerDescriptors(int pid) {
  int timers = 0;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
    // A descriptor closed since the listing yields an empty path, which does not match and is not
    // counted.
    std::error_code unreadable;
    if (std::filesystem::read_symlink(entry.path(), unreadable).string() == "anon_inode:[timerfd]") ++timers;
  }
  return timers;
}

}  // namespace hx::provider::testing
