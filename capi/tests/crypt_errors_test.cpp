// The error codes the calls leave: handles that name nothing, lengths, blocks that
// are not ciphertexts, and requests the provider does not support.
#include <gtest/gtest.h>
#include <openssl/core_names.h>

#include <functional>
#include <thread>

#include "capi_test_support.hpp"

namespace hx::capi::testing {
namespace {

constexpr const char* kContainer = "HxDiag";
constexpr DWORD kBlock = 64;  // the 512-bit test key's block

struct Failure {
  const char* what;
  std::function<BOOL()> call;
  DWORD error;
};

void ExpectFailures(const std::vector<Failure>& cases) {
  for (const Failure& c : cases) {
    SetLastError(0);
    EXPECT_FALSE(c.call()) << c.what;
    EXPECT_EQ(GetLastError(), c.error) << c.what << ": 0x" << std::hex << GetLastError();
  }
}

class CryptErrors : public ::testing::Test {
 protected:
  PrivateDataHome home_;
  TestKey key_{kContainer, 512};
  Pkey reference_ = ReadKeyFile(home_.ContainerFile(kContainer));
};

TEST_F(CryptErrors, HandlesThatNameNothingAreRefused) {
  ASSERT_TRUE(key_.ok());
  HCRYPTPROV released = 0;
  ASSERT_TRUE(CryptAcquireContextA(&released, kContainer, nullptr, PROV_RSA_FULL, 0));
  ASSERT_TRUE(CryptReleaseContext(released, 0));
  HCRYPTKEY destroyed = 0;
  ASSERT_TRUE(CryptGetUserKey(key_.provider(), AT_KEYEXCHANGE, &destroyed));
  ASSERT_TRUE(CryptDestroyKey(destroyed));

  Bytes buffer(kBlock);
  DWORD length = 10;
  HCRYPTKEY out = 0;
  DWORD outLength = 100;
  const HCRYPTPROV prov = key_.provider();
  const HCRYPTKEY key = key_.key();
  ExpectFailures({
      {"GenKey on 0", [&] { return CryptGenKey(0, AT_KEYEXCHANGE, 0, &out); }, NTE_BAD_UID},
      {"GenKey on a key handle", [&] { return CryptGenKey(key, AT_KEYEXCHANGE, 0, &out); }, NTE_BAD_UID},
      {"GetUserKey on a released context", [&] { return CryptGetUserKey(released, AT_KEYEXCHANGE, &out); },
       NTE_BAD_UID},
      {"GetProvParam on a made-up handle",
       [&] { return CryptGetProvParam(0x12345, PP_CONTAINER, nullptr, &outLength, 0); }, NTE_BAD_UID},
      {"release twice", [&] { return CryptReleaseContext(released, 0); }, NTE_BAD_UID},
      {"Encrypt with 0", [&] { return CryptEncrypt(0, 0, TRUE, 0, buffer.data(), &length, kBlock); }, NTE_BAD_KEY},
      {"Encrypt with a context handle", [&] { return CryptEncrypt(prov, 0, TRUE, 0, buffer.data(), &length, kBlock); },
       NTE_BAD_KEY},
      {"Decrypt with a destroyed key", [&] { return CryptDecrypt(destroyed, 0, TRUE, 0, buffer.data(), &length); },
       NTE_BAD_KEY},
      {"destroy twice", [&] { return CryptDestroyKey(destroyed); }, NTE_BAD_KEY},
  });
}

TEST_F(CryptErrors, LengthsFollowCryptoApisConventions) {
  ASSERT_TRUE(key_.ok());
  Bytes buffer = PatternBytes(kBlock + 1);
  DWORD length = kBlock - 10;
  ExpectFailures({{"a message one byte too long",
                   [&] { return CryptEncrypt(key_.key(), 0, TRUE, 0, buffer.data(), &length, kBlock); }, NTE_BAD_LEN}});

  length = kBlock - 11;
  ASSERT_TRUE(CryptEncrypt(key_.key(), 0, TRUE, 0, nullptr, &length, 0)) << "a null buffer asks for the length";
  EXPECT_EQ(length, kBlock);

  const Bytes before = buffer;
  length = 5;
  ExpectFailures(
      {{"a buffer one byte short",
        [&] { return CryptEncrypt(key_.key(), 0, TRUE, 0, buffer.data(), &length, kBlock - 1); }, ERROR_MORE_DATA}});
  EXPECT_EQ(length, kBlock);
  EXPECT_EQ(buffer, before);

  for (const DWORD wrong : {DWORD{0}, kBlock - 1, kBlock + 1}) {
    length = wrong;
    ExpectFailures({{"a block of the wrong length",
                     [&] { return CryptDecrypt(key_.key(), 0, TRUE, 0, buffer.data(), &length); }, NTE_BAD_LEN}});
  }
  ExpectFailures({{"no length", [&] { return CryptDecrypt(key_.key(), 0, TRUE, 0, buffer.data(), nullptr); },
                   ERROR_INVALID_PARAMETER}});
}

TEST_F(CryptErrors, BlocksThatAreNotCiphertextsAreBadData) {
  ASSERT_TRUE(key_.ok() && reference_);
  BIGNUM* n = nullptr;
  ASSERT_EQ(EVP_PKEY_get_bn_param(reference_.get(), OSSL_PKEY_PARAM_RSA_N, &n), 1);
  Bytes modulus(kBlock);
  BN_bn2lebinpad(n, modulus.data(), kBlock);
  BN_free(n);

  // Padded blocks, most significant byte first, that break one rule each.
  const auto padded = [](std::uint8_t first, std::uint8_t type, std::size_t paddingBytes) {
    Bytes block(kBlock, 0x33);
    block[0] = first;
    block[1] = type;
    block[2 + paddingBytes] = 0x00;
    return block;
  };
  Bytes noSeparator(kBlock, 0x44);
  noSeparator[0] = 0x00;
  noSeparator[1] = 0x02;
  const std::vector<std::pair<const char*, Bytes>> blocks = {
      {"the modulus itself", modulus},
      {"above the modulus", Bytes(kBlock, 0xFF)},
      {"block type 1", OpenSslRawEncrypt(reference_.get(), padded(0x00, 0x01, 8))},
      {"first byte not zero", OpenSslRawEncrypt(reference_.get(), padded(0x01, 0x02, 8))},
      {"seven padding bytes", OpenSslRawEncrypt(reference_.get(), padded(0x00, 0x02, 7))},
      {"no separator", OpenSslRawEncrypt(reference_.get(), noSeparator)},
  };
  for (const auto& [what, block] : blocks) {
    DWORD error = 0;
    EXPECT_FALSE(CapiDecrypt(key_.key(), block, &error)) << what;
    EXPECT_EQ(error, NTE_BAD_DATA) << what;
  }
  const Bytes eightPaddingBytes = OpenSslRawEncrypt(reference_.get(), padded(0x00, 0x02, 8));
  EXPECT_EQ(CapiDecrypt(key_.key(), eightPaddingBytes), Bytes(kBlock - 11, 0x33)) << "the shortest padding is good";
}

TEST_F(CryptErrors, UnsupportedRequestsAreRefused) {
  ASSERT_TRUE(key_.ok());
  constexpr DWORD kCryptOaep = 0x40;
  Bytes buffer(kBlock);
  DWORD length = 10;
  HCRYPTPROV prov = 0;
  HCRYPTKEY key = 0;
  const HCRYPTPROV context = key_.provider();
  const auto acquire = [&](LPCSTR provider, DWORD type, DWORD flags) {
    return [&prov, provider, type, flags] { return CryptAcquireContextA(&prov, kContainer, provider, type, flags); };
  };
  const auto generate = [&](ALG_ID alg, DWORD flags) {
    return [&key, context, alg, flags] { return CryptGenKey(context, alg, flags, &key); };
  };
  ExpectFailures({
      {"a hash", [&] { return CryptEncrypt(key_.key(), 1, TRUE, 0, buffer.data(), &length, kBlock); }, NTE_BAD_HASH},
      {"OAEP", [&] { return CryptEncrypt(key_.key(), 0, TRUE, kCryptOaep, buffer.data(), &length, kBlock); },
       NTE_BAD_FLAGS},
      {"not final", [&] { return CryptEncrypt(key_.key(), 0, FALSE, 0, buffer.data(), &length, kBlock); },
       NTE_BAD_DATA},
      {"decrypt not final", [&] { return CryptDecrypt(key_.key(), 0, FALSE, 0, buffer.data(), &length); },
       NTE_BAD_DATA},
      {"384 bits", generate(AT_KEYEXCHANGE, KeyLengthFlags(384)), NTE_BAD_FLAGS},
      {"1536 bits", generate(AT_KEYEXCHANGE, KeyLengthFlags(1536)), NTE_BAD_FLAGS},
      {"4096 bits", generate(AT_KEYEXCHANGE, KeyLengthFlags(4096)), NTE_BAD_FLAGS},
      {"user protected", generate(AT_KEYEXCHANGE, KeyLengthFlags(512) | 0x2), NTE_BAD_FLAGS},
      {"a signature key", generate(AT_SIGNATURE, KeyLengthFlags(512)), NTE_BAD_ALGID},
      {"no key pointer", [&] { return CryptGenKey(context, AT_KEYEXCHANGE, 0, nullptr); }, ERROR_INVALID_PARAMETER},
      {"another provider type", acquire(nullptr, 24, 0), NTE_PROV_TYPE_NOT_DEF},
      {"another provider", acquire("Some Other Provider", PROV_RSA_FULL, 0), NTE_KEYSET_NOT_DEF},
      {"new and delete", acquire(nullptr, PROV_RSA_FULL, CRYPT_NEWKEYSET | CRYPT_DELETEKEYSET), NTE_BAD_FLAGS},
      {"machine keys", acquire(nullptr, PROV_RSA_FULL, CRYPT_MACHINE_KEYSET), NTE_BAD_FLAGS},
      {"no handle pointer", [] { return CryptAcquireContextA(nullptr, kContainer, nullptr, PROV_RSA_FULL, 0); },
       ERROR_INVALID_PARAMETER},
  });
  EXPECT_TRUE(CryptAcquireContextA(&prov, kContainer, MS_DEF_PROV_A, PROV_RSA_FULL, 0)) << "the base provider by name";
  ExpectFailures({{"release with flags", [&] { return CryptReleaseContext(prov, 1); }, NTE_BAD_FLAGS},
                  {"which released it all the same", [&] { return CryptReleaseContext(prov, 0); }, NTE_BAD_UID}});
}

TEST_F(CryptErrors, TheLastErrorBelongsToItsThread) {
  ASSERT_TRUE(key_.ok());
  SetLastError(0);
  std::thread([] {
    EXPECT_FALSE(CryptDestroyKey(0));
    EXPECT_EQ(GetLastError(), NTE_BAD_KEY);
  }).join();
  EXPECT_EQ(GetLastError(), 0u);
}

TEST_F(CryptErrors, AKeyOutlivesTheContextItCameFrom) {
  HCRYPTPROV prov = 0;
  HCRYPTKEY key = 0;
  ASSERT_TRUE(CryptAcquireContextA(&prov, kContainer, nullptr, PROV_RSA_FULL, 0));
  ASSERT_TRUE(CryptGetUserKey(prov, AT_KEYEXCHANGE, &key));
  ASSERT_TRUE(CryptReleaseContext(prov, 0));
  EXPECT_EQ(CapiDecrypt(key, CapiEncrypt(key, PatternBytes(9))), PatternBytes(9));
  EXPECT_TRUE(CryptDestroyKey(key));
}

}  // namespace
}  // namespace hx::capi::testing
