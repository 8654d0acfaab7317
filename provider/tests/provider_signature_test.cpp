// Signatures through the provider, against OpenSSL alone: what the provider signs
// verifies with OpenSSL, what OpenSSL signs verifies through the provider, and each
// signature or verification is one board request.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <openssl/err.h>
#include <openssl/rsa.h>

#include "provider_test_support.hpp"

namespace hx::provider::testing {
namespace {

const SignatureScheme kSchemes[] = {
    {"PKCS1 SHA-256", "SHA256", RSA_PKCS1_PADDING},
    {"PKCS1 SHA-384", "SHA384", RSA_PKCS1_PADDING},
    {"PKCS1 SHA-512", "SHA512", RSA_PKCS1_PADDING},
    {"PKCS1 SHA-1", "SHA1", RSA_PKCS1_PADDING},
    {"PSS SHA-256, salt as long as the digest (TLS 1.3)", "SHA256", RSA_PKCS1_PSS_PADDING, RSA_PSS_SALTLEN_DIGEST},
    {"PSS SHA-384, longest salt", "SHA384", RSA_PKCS1_PSS_PADDING, RSA_PSS_SALTLEN_MAX},
    {"PSS SHA-512, 20-byte salt", "SHA512", RSA_PKCS1_PSS_PADDING, 20},
};

class ProviderSignatureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(ctx_.loaded());
    key_ = ReadPrivateKeyPem(ctx_.get(), PrivateKeyPem(SharedRsaKey()));
    ASSERT_TRUE(key_);
    ASSERT_TRUE(HoldCrtOperands([this] { return !DigestSign(ctx_.get(), key_.get(), kSchemes[0], data_).empty(); }));
  }

  HelixorLibCtx ctx_;
  PkeyPtr key_;
  const Bytes data_ = PatternBytes(1000);
};

TEST_F(ProviderSignatureTest, ProviderSignaturesVerifyWithOpenSslAlone) {
  for (const SignatureScheme& scheme : kSchemes) {
    SCOPED_TRACE(scheme.name);
    std::string provider;
    const unsigned long before = KeyOps();
    const Bytes signature = DigestSign(ctx_.get(), key_.get(), scheme, data_, &provider);
    ASSERT_EQ(signature.size(), 256u);
    EXPECT_EQ(provider, "helixor");
    EXPECT_EQ(KeyOps() - before, 1u) << "one CRT request on the board";
    EXPECT_TRUE(DigestVerify(nullptr, SharedRsaKey(), scheme, data_, signature));

    Bytes other = data_;
    other[0] ^= 1;
    EXPECT_FALSE(DigestVerify(nullptr, SharedRsaKey(), scheme, other, signature));
  }
}

TEST_F(ProviderSignatureTest, OpenSslSignaturesVerifyThroughTheProvider) {
  for (const SignatureScheme& scheme : kSchemes) {
    SCOPED_TRACE(scheme.name);
    const Bytes signature = DigestSign(nullptr, SharedRsaKey(), scheme, data_);
    ASSERT_EQ(signature.size(), 256u);
    std::string provider;
    const unsigned long before = KeyOps();
    EXPECT_TRUE(DigestVerify(ctx_.get(), key_.get(), scheme, data_, signature, &provider));
    EXPECT_EQ(provider, "helixor");
    EXPECT_EQ(KeyOps() - before, 1u) << "the public exponent is offloaded while EnableHWAccelPublicKey is on";

    Bytes forged = signature;
    forged[100] ^= 0x40;
    EXPECT_FALSE(DigestVerify(ctx_.get(), key_.get(), scheme, data_, forged));
  }
}

// The reasons of the errors in the thread's queue, oldest first; the queue is emptied.
std::vector<std::string> TakeErrorReasons() {
  std::vector<std::string> reasons;
  for (unsigned long error = ERR_get_error(); error != 0; error = ERR_get_error()) {
    const char* reason = ERR_reason_error_string(error);
    reasons.push_back(reason != nullptr ? reason : std::to_string(ERR_GET_REASON(error)));
  }
  return reasons;
}

// openssl dgst resets its digest context after each file (EVP_DigestInit_ex without a
// key, as an md BIO's reset does): the context goes on with its key, and a failed
// verification leaves only the errors that tell why it failed.
TEST_F(ProviderSignatureTest, AVerifyingDigestContextResetKeepsItsKey) {
  for (const SignatureScheme& scheme : {kSchemes[0], kSchemes[4]}) {
    SCOPED_TRACE(scheme.name);
    const Bytes good = DigestSign(nullptr, SharedRsaKey(), scheme, data_);
    Bytes forged = good;
    forged[100] ^= 0x40;
    const MdCtxPtr md(EVP_MD_CTX_new());
    EVP_PKEY_CTX* pctx = nullptr;
    auto setPadding = [&] {
      return EVP_PKEY_CTX_set_rsa_padding(pctx, scheme.padding) == 1 &&
             (scheme.padding != RSA_PKCS1_PSS_PADDING ||
              EVP_PKEY_CTX_set_rsa_pss_saltlen(pctx, scheme.saltLength) == 1);
    };
    ASSERT_EQ(EVP_DigestVerifyInit_ex(md.get(), &pctx, scheme.digest, ctx_.get(), nullptr, key_.get(), nullptr), 1);
    ASSERT_TRUE(setPadding());
    ERR_clear_error();
    ASSERT_EQ(EVP_DigestVerifyUpdate(md.get(), data_.data(), data_.size()), 1);
    EXPECT_NE(EVP_DigestVerifyFinal(md.get(), forged.data(), forged.size()), 1);
    ASSERT_EQ(EVP_DigestInit_ex(md.get(), nullptr, nullptr), 1);
    EXPECT_THAT(TakeErrorReasons(), ::testing::Not(::testing::Contains("no key set")));
    ASSERT_TRUE(setPadding());
    ASSERT_EQ(EVP_DigestVerifyUpdate(md.get(), data_.data(), data_.size()), 1);
    EXPECT_EQ(EVP_DigestVerifyFinal(md.get(), good.data(), good.size()), 1) << "verifies again with its key";
  }
}

// EVP_PKEY_sign on a digest or a block, as openssl pkeyutl and speed use it: PKCS #1
// v1.5 and raw signatures are deterministic, so they must equal OpenSSL's bytes.
TEST_F(ProviderSignatureTest, SignaturesOfADigestOrABlockAreOpenSslsBytes) {
  struct Case {
    const char* name;
    int padding;
    const char* digest;
    Bytes tbs;
  };
  Bytes block = PatternBytes(256);
  block[0] = 0;  // below the modulus
  const Case cases[] = {
      {"PKCS1 of a SHA-256 digest", RSA_PKCS1_PADDING, "SHA256", PatternBytes(32)},
      {"PKCS1 of 36 bytes without a digest (TLS 1.0's MD5+SHA-1)", RSA_PKCS1_PADDING, nullptr, PatternBytes(36)},
      {"raw block", RSA_NO_PADDING, nullptr, block},
  };
  auto sign = [](OSSL_LIB_CTX* libctx, EVP_PKEY* key, const Case& c, std::string* provider) {
    const PkeyCtxPtr ctx(EVP_PKEY_CTX_new_from_pkey(libctx, key, nullptr));
    Bytes signature(256);
    std::size_t length = signature.size();
    if (!ctx || EVP_PKEY_sign_init(ctx.get()) != 1 || EVP_PKEY_CTX_set_rsa_padding(ctx.get(), c.padding) != 1 ||
        (c.digest != nullptr && EVP_PKEY_CTX_set_signature_md(ctx.get(), EVP_get_digestbyname(c.digest)) != 1) ||
        EVP_PKEY_sign(ctx.get(), signature.data(), &length, c.tbs.data(), c.tbs.size()) != 1) {
      return Bytes();
    }
    if (provider != nullptr) *provider = OperationProvider(ctx.get());
    signature.resize(length);
    return signature;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string provider;
    const unsigned long before = KeyOps();
    const Bytes ours = sign(ctx_.get(), key_.get(), c, &provider);
    EXPECT_EQ(provider, "helixor");
    EXPECT_EQ(KeyOps() - before, 1u);
    ASSERT_EQ(ours.size(), 256u);
    EXPECT_EQ(ours, sign(nullptr, SharedRsaKey(), c, nullptr));
  }
}

}  // namespace
}  // namespace hx::provider::testing
