#pragma once
// Support for the provider's tests: the offload set up for the whole test program
// (a private registry naming libhxmodex.so, a private hxboardd with one board), the
// provider loaded through an openssl.cnf the way servers load it, and OpenSSL alone
// (the process's default library context) as the reference.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "hx/platform/openssl_handles.hpp"
#include "provider_programs.hpp"
#include "test_daemon.hpp"

namespace hx::provider::testing {

using platform::BioPtr;
using platform::BnPtr;
using platform::LibCtxPtr;
using platform::MdCtxPtr;
using platform::MdPtr;
using platform::PkeyCtxPtr;
using platform::PkeyPtr;
using platform::WipedParamsPtr;

using Bytes = std::vector<std::uint8_t>;

// The offload for the test program: set up before the first test (the process binds
// the registered library once) and kept until the last has run.
class OffloadEnvironment {
 public:
  static OffloadEnvironment& Get();
  hx::testing::TestDaemon& daemon() { return daemon_; }
  // The board's keyOps counter.
  unsigned long KeyOps() const;

 private:
  friend class OffloadEnvironmentHolder;
  OffloadEnvironment();
  hx::testing::TestRegistry registry_;
  hx::testing::TestDaemon daemon_;
};

inline unsigned long KeyOps() { return OffloadEnvironment::Get().KeyOps(); }

// Runs `privateKeyOperation` (one private-key operation of a key, offered to the
// board) until each such operation is one board request. A key with its CRT numbers
// (every key these tests read) is that from the first operation on, and this returns
// after four. Through the offload library's derivation a key's first private-key
// exponentiation costs hundreds of board requests; but one whose blinded base has 2 as
// its lowest byte (1 in 256) takes the board's plain form, derives nothing and leaves
// the derivation to the next one, in the middle of a test's counts. So the operation
// runs until one derived (more than one request), or until four in a row were one
// request each (four plain forms in a row: 1 in 2^32).
::testing::AssertionResult HoldCrtOperands(const std::function<bool()>& privateKeyOperation);

// An openssl.cnf that loads helixor.so and the default provider and prefers the
// provider's algorithms ("?provider=helixor"); `helixorSettings` are more lines for
// the provider's section (the offload switches).
std::string OpensslConfig(const std::string& helixorSettings = {});
std::filesystem::path WriteOpensslConfig(const std::filesystem::path& folder, const std::string& helixorSettings = {});

// A library context configured by OpensslConfig(helixorSettings).
class HelixorLibCtx {
 public:
  explicit HelixorLibCtx(const std::string& helixorSettings = {});
  OSSL_LIB_CTX* get() const { return ctx_.get(); }
  bool loaded() const { return loaded_; }

 private:
  hx::testing::TempDir dir_;
  LibCtxPtr ctx_;
  bool loaded_ = false;
};

// A 2048-bit key made by OpenSSL, the same one for the whole process.
EVP_PKEY* SharedRsaKey();
PkeyPtr GenerateRsaKey(int bits);
std::string PrivateKeyPem(EVP_PKEY* key);
std::string PublicKeyPem(EVP_PKEY* key);
// Read in `libctx`, by its decoders (the default provider's).
PkeyPtr ReadPrivateKeyPem(OSSL_LIB_CTX* libctx, const std::string& pem);
void WriteFile(const std::filesystem::path& file, const std::string& text);
Bytes ReadFileBytes(const std::filesystem::path& file);

// The provider that an initialised context's operation came from ("helixor", "default").
std::string OperationProvider(EVP_PKEY_CTX* ctx);

// Signing and encrypting in a library context: with a HelixorLibCtx the provider's
// operations are taken, with nullptr OpenSSL's alone. Failures give empty results;
// *provider (when given) names whose operation ran.
struct SignatureScheme {
  const char* name;
  const char* digest;
  int padding;         // RSA_PKCS1_PADDING or RSA_PKCS1_PSS_PADDING
  int saltLength = 0;  // PSS
};
Bytes DigestSign(OSSL_LIB_CTX* libctx, EVP_PKEY* key, const SignatureScheme& scheme, const Bytes& data,
                 std::string* provider = nullptr);
bool DigestVerify(OSSL_LIB_CTX* libctx, EVP_PKEY* key, const SignatureScheme& scheme, const Bytes& data,
                  const Bytes& signature, std::string* provider = nullptr);

struct CipherScheme {
  const char* name;
  int padding;  // RSA_PKCS1_PADDING, RSA_PKCS1_OAEP_PADDING or RSA_NO_PADDING
  const char* oaepDigest = nullptr;
  std::string label;
};
Bytes Encrypt(OSSL_LIB_CTX* libctx, EVP_PKEY* key, const CipherScheme& scheme, const Bytes& message,
              std::string* provider = nullptr);
std::optional<Bytes> Decrypt(OSSL_LIB_CTX* libctx, EVP_PKEY* key, const CipherScheme& scheme, const Bytes& block,
                             std::string* provider = nullptr);

Bytes PatternBytes(std::size_t size, std::uint8_t first = 1);

// The timers process `pid` holds. The offload makes one for each shared-region slot
// that carried a call that did not wait (an OpenSSL asynchronous job's) and none
// otherwise: a server whose calls all waited holds none.
int TimerDescriptors(int pid);

}  // namespace hx::provider::testing
