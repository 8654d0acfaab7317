// Encryption and decryption through the provider, against OpenSSL alone, and the TLS
// premaster form libssl decrypts an RSA key exchange with.
#include <gtest/gtest.h>
#include <openssl/core_names.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>

#include "provider_test_support.hpp"

namespace hx::provider::testing {
namespace {

struct CipherCase {
  CipherScheme scheme;
  std::size_t messageBytes;
};

// With a 256-byte modulus PKCS #1 v1.5 takes up to 256 - 11 = 245 bytes, OAEP with SHA-1 256 - 2 *
// 20 - 2 = 214 and with SHA-256 256 - 2 * 32 - 2 = 190. Without padding the message must fill all
// 256 bytes.
const CipherCase kCases[] = {
    {{"PKCS1", RSA_PKCS1_PADDING}, 100},
    {{"OAEP SHA-1", RSA_PKCS1_OAEP_PADDING}, 64},
    {{"OAEP SHA-256 with a label", RSA_PKCS1_OAEP_PADDING, "SHA256", "helixor label"}, 64},
    {{"none", RSA_NO_PADDING}, 256},
};

Bytes Message(const CipherCase& c) {
  Bytes message = PatternBytes(c.messageBytes, 7);
  // A zero first byte keeps the number below 2^2040, while a 2048-bit modulus is at least 2^2047;
  // RSA rejects a message that is not below the modulus.
  if (c.scheme.padding == RSA_NO_PADDING) message[0] = 0;  // below the modulus
  return message;
}

class ProviderCipherTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(ctx_.loaded());
    // Read from PEM again so that this copy belongs to ctx_'s library context; SharedRsaKey()
    // itself serves the side that uses OpenSSL alone.
    key_ = ReadPrivateKeyPem(ctx_.get(), PrivateKeyPem(SharedRsaKey()));
    ASSERT_TRUE(key_);
    const CipherScheme& warmUp = kCases[0].scheme;
    // The callback must bring ten bytes through encryption and decryption unchanged before any
    // test starts to count operations. A failed assertion in SetUp keeps the test body from
    // running.
    ASSERT_TRUE(HoldCrtOperands([&] {
      return Decrypt(ctx_.get(), key_.get(), warmUp, Encrypt(nullptr, SharedRsaKey(), warmUp, PatternBytes(10))) ==
             PatternBytes(10);
    }));
  }

  // The provider's TLS premaster decryption of block.
  std::optional<Bytes> TlsDecrypt(const Bytes& block, unsigned clientVersion, unsigned negotiatedVersion = 0) {
    const PkeyCtxPtr ctx(EVP_PKEY_CTX_new_from_pkey(ctx_.get(), key_.get(), nullptr));
    if (!ctx || EVP_PKEY_decrypt_init(ctx.get()) != 1 ||
        EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_WITH_TLS_PADDING) != 1) {
      // An empty optional stands for an OpenSSL error, which the caller can thus tell from a
      // random premaster returned as success.
      return std::nullopt;
    }
    // The second slot starts as a terminator and is replaced only when a negotiated version is
    // given; the third then ends the list. The entries point at the function's own parameters,
    // which outlive their use here.
    OSSL_PARAM params[3] = {OSSL_PARAM_construct_uint(OSSL_ASYM_CIPHER_PARAM_TLS_CLIENT_VERSION, &clientVersion),
                            OSSL_PARAM_construct_end(), OSSL_PARAM_construct_end()};
    if (negotiatedVersion != 0) {
      params[1] = OSSL_PARAM_construct_uint(OSSL_ASYM_CIPHER_PARAM_TLS_NEGOTIATED_VERSION, &negotiatedVersion);
    }
    Bytes premaster(48);  // libssl's buffer is exactly this long
    // Goes in as the room in the buffer and comes back as the number of bytes written.
    std::size_t length = premaster.size();
    if (EVP_PKEY_CTX_set_params(ctx.get(), params) != 1 ||
        EVP_PKEY_decrypt(ctx.get(), premaster.data(), &length, block.data(), block.size()) != 1) {
      return std::nullopt;
    }
    premaster.resize(length);
    return premaster;
  }

  // Declared before key_, so it is destroyed after the key that belongs to its library context.
  HelixorLibCtx ctx_;
  PkeyPtr key_;
};

TEST_F(ProviderCipherTest, ProviderDecryptsWhatOpenSslEncrypts) {
  for (const CipherCase& c : kCases) {
    SCOPED_TRACE(c.scheme.name);
    const Bytes message = Message(c);
    const Bytes block = Encrypt(nullptr, SharedRsaKey(), c.scheme, message);
    ASSERT_EQ(block.size(), 256u);
    std::string provider;
    // Taken after the encryption, so only the decryption falls within the count.
    const unsigned long before = KeyOps();
    EXPECT_EQ(Decrypt(ctx_.get(), key_.get(), c.scheme, block, &provider), message);
    EXPECT_EQ(provider, "helixor");
    EXPECT_EQ(KeyOps() - before, 1u);
  }
}

TEST_F(ProviderCipherTest, OpenSslDecryptsWhatTheProviderEncrypts) {
  for (const CipherCase& c : kCases) {
    SCOPED_TRACE(c.scheme.name);
    const Bytes message = Message(c);
    std::string provider;
    const unsigned long before = KeyOps();
    const Bytes block = Encrypt(ctx_.get(), key_.get(), c.scheme, message, &provider);
    EXPECT_EQ(provider, "helixor");
    EXPECT_EQ(KeyOps() - before, 1u) << "the public exponent is offloaded";
    ASSERT_EQ(block.size(), 256u);
    // PKCS #1 v1.5 and OAEP encryption are randomised, so the block cannot be compared with a
    // fixed one; decrypting it shows that it is right.
    EXPECT_EQ(Decrypt(nullptr, SharedRsaKey(), c.scheme, block), message);
  }
}

// A malformed block or a wrong version gives a random premaster, never an error: the
// handshake then fails at Finished, and nothing tells the two apart.
TEST_F(ProviderCipherTest, TlsPremasterIsTheClientsOnlyWhenWellFormed) {
  constexpr unsigned kTls12 = 0x0303;
  Bytes secret(48);
  ASSERT_EQ(RAND_bytes(secret.data(), 48), 1);
  // The first two bytes carry the client version, high byte first, so 03 03 matches 0x0303.
  secret[0] = 0x03, secret[1] = 0x03;
  Bytes raw = PatternBytes(256, 9);  // 09 0a ...: not 00 02
  // Keeps the number below the modulus and makes the first byte correct, so the block is wrong
  // from its second byte on: 0a where 02 belongs.
  raw[0] = 0;
  struct Case {
    const char* name;
    Bytes block;
    unsigned clientVersion;
    unsigned negotiatedVersion;
    bool accepted;
  };
  const CipherScheme pkcs1{"PKCS1", RSA_PKCS1_PADDING};
  const CipherScheme none{"none", RSA_NO_PADDING};
  // A 48-byte secret puts the zero separator at 256 - 48 - 1 = 207. With 47 bytes it moves to 208
  // and index 207 holds a non-zero padding byte, so that block is refused although its padding is
  // valid PKCS #1. The second and third cases differ only in the negotiated version, which alone
  // turns 0x0302 from refused to accepted.
  const Case cases[] = {
      {"well formed", Encrypt(nullptr, SharedRsaKey(), pkcs1, secret), kTls12, 0, true},
      {"another client version", Encrypt(nullptr, SharedRsaKey(), pkcs1, secret), 0x0302, 0, false},
      {"the negotiated version (rollback workaround)", Encrypt(nullptr, SharedRsaKey(), pkcs1, secret), 0x0302, kTls12,
       true},
      {"not PKCS #1 type 2", Encrypt(nullptr, SharedRsaKey(), none, raw), kTls12, 0, false},
      {"secret of 47 bytes", Encrypt(nullptr, SharedRsaKey(), pkcs1, Bytes(secret.begin(), secret.end() - 1)), kTls12,
       0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(c.block.size(), 256u);
    const std::optional<Bytes> premaster = TlsDecrypt(c.block, c.clientVersion, c.negotiatedVersion);
    ASSERT_TRUE(premaster) << "never an error";
    ASSERT_EQ(premaster->size(), 48u);
    EXPECT_EQ(*premaster == secret, c.accepted);
    if (!c.accepted) {
      // Decrypts the same block again: a substitute that was fixed, or derived from the block,
      // would come out equal both times.
      EXPECT_NE(*premaster, TlsDecrypt(c.block, c.clientVersion, c.negotiatedVersion)) << "random";
    }
  }
}

}  // namespace
}  // namespace hx::provider::testing
