// The provider's key management: keys read from PEM files (decoded by the default
// provider) reach it when its operations are preferred, keys imported into it give
// back the numbers they were given, and keys it generates work with OpenSSL alone.
#include <gtest/gtest.h>
#include <openssl/core_names.h>
#include <openssl/provider.h>
#include <openssl/rsa.h>

#include "provider_test_support.hpp"

namespace hx::provider::testing {
namespace {

const SignatureScheme kPkcs1Sha256{"PKCS1 SHA-256", "SHA256", RSA_PKCS1_PADDING};

const char* const kNumberNames[] = {OSSL_PKEY_PARAM_RSA_N,         OSSL_PKEY_PARAM_RSA_E,
                                    OSSL_PKEY_PARAM_RSA_D,         OSSL_PKEY_PARAM_RSA_FACTOR1,
                                    OSSL_PKEY_PARAM_RSA_FACTOR2,   OSSL_PKEY_PARAM_RSA_EXPONENT1,
                                    OSSL_PKEY_PARAM_RSA_EXPONENT2, OSSL_PKEY_PARAM_RSA_COEFFICIENT1};

std::string KeyProvider(const EVP_PKEY* key) {
  const OSSL_PROVIDER* provider = EVP_PKEY_get0_provider(key);
  return provider != nullptr ? OSSL_PROVIDER_get0_name(provider) : "";
}

BnPtr Number(const EVP_PKEY* key, const char* name) {
  BIGNUM* value = nullptr;
  EVP_PKEY_get_bn_param(key, name, &value);
  return BnPtr(value);
}

// A key of the provider's key management with the numbers `selection` names of `from`.
PkeyPtr ImportIntoProvider(OSSL_LIB_CTX* libctx, EVP_PKEY* from, int selection) {
  OSSL_PARAM* numbers = nullptr;
  if (EVP_PKEY_todata(from, selection, &numbers) != 1) return nullptr;
  const WipedParamsPtr owned(numbers);
  const PkeyCtxPtr ctx(EVP_PKEY_CTX_new_from_name(libctx, "RSA", "provider=helixor"));
  EVP_PKEY* key = nullptr;
  if (!ctx || EVP_PKEY_fromdata_init(ctx.get()) != 1 || EVP_PKEY_fromdata(ctx.get(), &key, selection, numbers) != 1) {
    return nullptr;
  }
  return PkeyPtr(key);
}

class ProviderKeysTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(ctx_.loaded()); }
  HelixorLibCtx ctx_;
  const Bytes data_ = PatternBytes(64);
};

// What openssl s_server and nginx do with their key file: the default provider's
// decoders make the key; the preferred signature is the provider's, and OpenSSL hands
// it the key through the provider's key management.
TEST_F(ProviderKeysTest, KeysReadFromPemFilesAreSignedWithByTheProvider) {
  const PkeyPtr key = ReadPrivateKeyPem(ctx_.get(), PrivateKeyPem(SharedRsaKey()));
  ASSERT_TRUE(key);
  EXPECT_EQ(KeyProvider(key.get()), "default") << "decoded by the default provider";
  ASSERT_TRUE(HoldCrtOperands([&] { return !DigestSign(ctx_.get(), key.get(), kPkcs1Sha256, data_).empty(); }));

  std::string provider;
  const unsigned long before = KeyOps();
  const Bytes signature = DigestSign(ctx_.get(), key.get(), kPkcs1Sha256, data_, &provider);
  EXPECT_EQ(provider, "helixor");
  EXPECT_EQ(KeyOps() - before, 1u);
  EXPECT_TRUE(DigestVerify(nullptr, SharedRsaKey(), kPkcs1Sha256, data_, signature));
}

TEST_F(ProviderKeysTest, ImportedKeysGiveBackTheirNumbersAndMatchTheOriginal) {
  const PkeyPtr key = ImportIntoProvider(ctx_.get(), SharedRsaKey(), EVP_PKEY_KEYPAIR);
  ASSERT_TRUE(key);
  EXPECT_EQ(KeyProvider(key.get()), "helixor");
  for (const char* name : kNumberNames) {
    SCOPED_TRACE(name);
    const BnPtr ours = Number(key.get(), name);
    const BnPtr original = Number(SharedRsaKey(), name);
    ASSERT_TRUE(ours && original);
    EXPECT_EQ(BN_cmp(ours.get(), original.get()), 0);
  }
  EXPECT_EQ(EVP_PKEY_get_bits(key.get()), 2048);
  EXPECT_EQ(EVP_PKEY_get_security_bits(key.get()), 112);
  EXPECT_EQ(EVP_PKEY_get_size(key.get()), 256);
  EXPECT_EQ(EVP_PKEY_eq(key.get(), SharedRsaKey()), 1);
  const PkeyPtr other = GenerateRsaKey(2048);
  EXPECT_EQ(EVP_PKEY_eq(key.get(), other.get()), 0);

  // Written out by the default provider's encoders, read back by OpenSSL alone.
  const PkeyPtr reread = ReadPrivateKeyPem(nullptr, PrivateKeyPem(key.get()));
  ASSERT_TRUE(reread);
  EXPECT_EQ(EVP_PKEY_eq(reread.get(), SharedRsaKey()), 1);
}

TEST_F(ProviderKeysTest, APublicKeyVerifiesButCannotSign) {
  const PkeyPtr key = ImportIntoProvider(ctx_.get(), SharedRsaKey(), EVP_PKEY_PUBLIC_KEY);
  ASSERT_TRUE(key);
  EXPECT_EQ(KeyProvider(key.get()), "helixor");
  EXPECT_TRUE(DigestSign(ctx_.get(), key.get(), kPkcs1Sha256, data_).empty());
  const Bytes signature = DigestSign(nullptr, SharedRsaKey(), kPkcs1Sha256, data_);
  std::string provider;
  EXPECT_TRUE(DigestVerify(ctx_.get(), key.get(), kPkcs1Sha256, data_, signature, &provider));
  EXPECT_EQ(provider, "helixor");
}

TEST_F(ProviderKeysTest, GeneratedKeysAreTheProvidersAndWorkWithOpenSslAlone) {
  const PkeyPtr key(EVP_PKEY_Q_keygen(ctx_.get(), "provider=helixor", "RSA", static_cast<std::size_t>(2048)));
  ASSERT_TRUE(key);
  EXPECT_EQ(KeyProvider(key.get()), "helixor");
  EXPECT_EQ(EVP_PKEY_get_bits(key.get()), 2048);
  const Bytes signature = DigestSign(ctx_.get(), key.get(), kPkcs1Sha256, data_);
  const PkeyPtr plain = ReadPrivateKeyPem(nullptr, PrivateKeyPem(key.get()));
  ASSERT_TRUE(plain);
  EXPECT_TRUE(DigestVerify(nullptr, plain.get(), kPkcs1Sha256, data_, signature));
}

// The provider holds a key of three primes (its key generation makes them, as the
// default provider's does), and OpenSSL's own code computes with it: the board's key
// request takes two primes.
TEST_F(ProviderKeysTest, KeysOfThreePrimesAreComputedByOpenSsl) {
  const PkeyCtxPtr generation(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr));
  EVP_PKEY* generated = nullptr;
  ASSERT_TRUE(generation && EVP_PKEY_keygen_init(generation.get()) == 1 &&
              EVP_PKEY_CTX_set_rsa_keygen_bits(generation.get(), 2048) == 1 &&
              EVP_PKEY_CTX_set_rsa_keygen_primes(generation.get(), 3) == 1 &&
              EVP_PKEY_generate(generation.get(), &generated) == 1);
  const PkeyPtr threePrimes(generated);
  const PkeyPtr key = ReadPrivateKeyPem(ctx_.get(), PrivateKeyPem(threePrimes.get()));
  ASSERT_TRUE(key);
  std::string provider;
  const unsigned long before = KeyOps();
  const Bytes signature = DigestSign(ctx_.get(), key.get(), kPkcs1Sha256, data_, &provider);
  EXPECT_EQ(provider, "helixor");
  EXPECT_EQ(KeyOps(), before);
  EXPECT_TRUE(DigestVerify(nullptr, threePrimes.get(), kPkcs1Sha256, data_, signature));

  // Made by the provider's key generation, all three primes go out with the key.
  const PkeyCtxPtr own(EVP_PKEY_CTX_new_from_name(ctx_.get(), "RSA", "provider=helixor"));
  EVP_PKEY* made = nullptr;
  ASSERT_TRUE(own && EVP_PKEY_keygen_init(own.get()) == 1 && EVP_PKEY_CTX_set_rsa_keygen_bits(own.get(), 2048) == 1 &&
              EVP_PKEY_CTX_set_rsa_keygen_primes(own.get(), 3) == 1 && EVP_PKEY_generate(own.get(), &made) == 1);
  const PkeyPtr ownKey(made);
  EXPECT_EQ(KeyProvider(ownKey.get()), "helixor");
  const PkeyPtr plain = ReadPrivateKeyPem(nullptr, PrivateKeyPem(ownKey.get()));
  ASSERT_TRUE(plain);
  BIGNUM* third = nullptr;
  EXPECT_EQ(EVP_PKEY_get_bn_param(plain.get(), OSSL_PKEY_PARAM_RSA_FACTOR3, &third), 1);
  BN_free(third);
  EXPECT_TRUE(DigestVerify(nullptr, plain.get(), kPkcs1Sha256, data_,
                           DigestSign(ctx_.get(), ownKey.get(), kPkcs1Sha256, data_)));
}

}  // namespace
}  // namespace hx::provider::testing
