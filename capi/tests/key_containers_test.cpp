// Key containers: their life through CryptAcquireContextA, their files, their names,
// the key they keep, and PP_CONTAINER.
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "capi_test_support.hpp"

namespace hx::capi::testing {
namespace {

namespace fs = std::filesystem;

constexpr const char* kContainer = "HxDiag";

class KeyContainers : public ::testing::Test {
 protected:
  // The result of a call that must fail, and the error it left.
  static DWORD FailsWith(BOOL result) { return result ? 0 : GetLastError(); }

  static BOOL Acquire(HCRYPTPROV* prov, const char* name, DWORD flags) {
    return CryptAcquireContextA(prov, name, nullptr, PROV_RSA_FULL, flags);
  }

  static std::string ContainerName(HCRYPTPROV prov) {
    DWORD length = 0;
    if (!CryptGetProvParam(prov, PP_CONTAINER, nullptr, &length, 0)) return "<no length>";
    std::vector<BYTE> name(length);
    if (!CryptGetProvParam(prov, PP_CONTAINER, name.data(), &length, 0) || length == 0 || name[length - 1] != 0) {
      return "<failed>";
    }
    return std::string(name.begin(), name.begin() + length - 1);
  }

  static std::vector<fs::path> FilesUnder(const fs::path& folder) {
    std::vector<fs::path> files;
    std::error_code ec;
    for (const auto& entry : fs::recursive_directory_iterator(folder, ec)) {
      if (!entry.is_directory()) files.push_back(entry.path());
    }
    return files;
  }

  PrivateDataHome home_;
};

TEST_F(KeyContainers, CreateOpenAndDeleteFollowTheContainersLife) {
  HCRYPTPROV prov = 0;
  EXPECT_EQ(FailsWith(Acquire(&prov, kContainer, 0)), NTE_BAD_KEYSET);
  EXPECT_EQ(FailsWith(Acquire(&prov, kContainer, CRYPT_DELETEKEYSET)), NTE_BAD_KEYSET);

  ASSERT_TRUE(Acquire(&prov, kContainer, CRYPT_NEWKEYSET));
  HCRYPTPROV other = 0;
  EXPECT_EQ(FailsWith(Acquire(&other, kContainer, CRYPT_NEWKEYSET)), NTE_EXISTS);
  ASSERT_TRUE(Acquire(&other, kContainer, CRYPT_SILENT));
  EXPECT_NE(other, prov);
  EXPECT_EQ(ContainerName(other), kContainer);
  EXPECT_TRUE(CryptReleaseContext(other, 0));
  EXPECT_TRUE(CryptReleaseContext(prov, 0));

  HCRYPTPROV deleted = 1;
  ASSERT_TRUE(Acquire(&deleted, kContainer, CRYPT_DELETEKEYSET));
  EXPECT_EQ(deleted, 0u);
  EXPECT_EQ(FailsWith(Acquire(&prov, kContainer, 0)), NTE_BAD_KEYSET);
  EXPECT_TRUE(FilesUnder(home_.keyFolder()).empty());
}

TEST_F(KeyContainers, OnlyTheOwnerCanReadTheKeyFolderAndFiles) {
  fs::create_directories(home_.keyFolder());
  fs::permissions(home_.keyFolder(), fs::perms(0755));  // left too open by someone
  {
    TestKey key(kContainer, 512);
    ASSERT_TRUE(key.ok());
  }
  struct stat info {};
  ASSERT_EQ(::stat(home_.keyFolder().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0700u);
  ASSERT_EQ(::stat(home_.ContainerFile(kContainer).c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0600u);
  EXPECT_EQ(FilesUnder(home_.keyFolder()), std::vector<fs::path>{home_.ContainerFile(kContainer)})
      << "no temporary file is left behind";
  const Pkey key = ReadKeyFile(home_.ContainerFile(kContainer));
  ASSERT_TRUE(key);
  EXPECT_EQ(EVP_PKEY_get_bits(key.get()), 512);
}

TEST_F(KeyContainers, TheKeyPersistsAndIsRecreatedForAnotherLength) {
  const Bytes message = PatternBytes(117);
  Bytes block;
  {
    TestKey key(kContainer, 1024);
    ASSERT_TRUE(key.ok());
    block = CapiEncrypt(key.key(), message);
  }
  HCRYPTPROV prov = 0;
  ASSERT_TRUE(Acquire(&prov, kContainer, 0));
  HCRYPTKEY stored = 0;
  ASSERT_TRUE(CryptGetUserKey(prov, AT_KEYEXCHANGE, &stored));
  EXPECT_EQ(CapiDecrypt(stored, block), message);
  EXPECT_TRUE(CryptDestroyKey(stored));
  EXPECT_TRUE(CryptReleaseContext(prov, 0));

  TestKey longer(kContainer, 2048);
  ASSERT_TRUE(longer.ok());
  const Pkey onDisk = ReadKeyFile(home_.ContainerFile(kContainer));
  ASSERT_TRUE(onDisk);
  EXPECT_EQ(EVP_PKEY_get_bits(onDisk.get()), 2048);
  DWORD error = 0;
  EXPECT_FALSE(CapiDecrypt(longer.key(), block, &error));
  EXPECT_EQ(error, NTE_BAD_LEN) << "a 1024-bit block is not a block of the new key";
  EXPECT_EQ(CapiEncrypt(longer.key(), message).size(), 256u);
}

TEST_F(KeyContainers, GeneratingAgainReplacesTheStoredKey) {
  HCRYPTPROV prov = 0;
  ASSERT_TRUE(Acquire(&prov, kContainer, CRYPT_NEWKEYSET));
  HCRYPTKEY first = 0, second = 0, stored = 0;
  ASSERT_TRUE(CryptGenKey(prov, AT_KEYEXCHANGE, KeyLengthFlags(512), &first));
  ASSERT_TRUE(CryptGenKey(prov, CALG_RSA_KEYX, KeyLengthFlags(512) | CRYPT_EXPORTABLE, &second));
  ASSERT_TRUE(CryptGetUserKey(prov, AT_KEYEXCHANGE, &stored));
  const Bytes block = CapiEncrypt(second, PatternBytes(20));
  EXPECT_EQ(CapiDecrypt(stored, block), PatternBytes(20));
  EXPECT_FALSE(CapiDecrypt(first, block) == PatternBytes(20));
  for (HCRYPTKEY key : {first, second, stored}) EXPECT_TRUE(CryptDestroyKey(key));
  EXPECT_TRUE(CryptReleaseContext(prov, 0));
}

TEST_F(KeyContainers, AContainerWithoutAKeyOrWithABrokenFileSaysSo) {
  HCRYPTPROV prov = 0;
  ASSERT_TRUE(Acquire(&prov, kContainer, CRYPT_NEWKEYSET));
  HCRYPTKEY key = 0;
  EXPECT_EQ(FailsWith(CryptGetUserKey(prov, AT_KEYEXCHANGE, &key)), NTE_NO_KEY);
  EXPECT_EQ(FailsWith(CryptGetUserKey(prov, AT_SIGNATURE, &key)), NTE_NO_KEY);
  std::ofstream(home_.ContainerFile(kContainer)) << "-----BEGIN PRIVATE KEY-----\nnot a key\n";
  EXPECT_EQ(FailsWith(CryptGetUserKey(prov, AT_KEYEXCHANGE, &key)), NTE_KEYSET_ENTRY_BAD);
  fs::remove(home_.ContainerFile(kContainer));
  EXPECT_EQ(FailsWith(CryptGetUserKey(prov, AT_KEYEXCHANGE, &key)), NTE_BAD_KEYSET);
  EXPECT_EQ(FailsWith(CryptGenKey(prov, AT_KEYEXCHANGE, KeyLengthFlags(512), &key)), NTE_BAD_KEYSET)
      << "a key is not stored into a container that was deleted";
  EXPECT_TRUE(CryptReleaseContext(prov, 0));
}

TEST_F(KeyContainers, NamesThatAreNotPlainNamesAreRefused) {
  const std::string longest(200, 'x');
  const std::vector<std::string> refused = {"../HxDiag", "keys/HxDiag", "/tmp/HxDiag", "Hx\\Diag",
                                            ".",         "..",          "Hx\tDiag",    std::string(201, 'x')};
  for (const std::string& name : refused) {
    for (const DWORD flags : {DWORD{0}, CRYPT_NEWKEYSET, CRYPT_DELETEKEYSET}) {
      HCRYPTPROV prov = 0;
      EXPECT_EQ(FailsWith(Acquire(&prov, name.c_str(), flags)), NTE_BAD_KEYSET_PARAM) << name << " " << flags;
    }
  }
  EXPECT_TRUE(FilesUnder(fs::path(std::getenv("XDG_DATA_HOME"))).empty());

  for (const std::string& name : {std::string("Hx Diag.1 (test)"), std::string(".hidden"), longest}) {
    HCRYPTPROV prov = 0;
    ASSERT_TRUE(Acquire(&prov, name.c_str(), CRYPT_NEWKEYSET)) << name;
    EXPECT_EQ(ContainerName(prov), name);
    EXPECT_TRUE(CryptReleaseContext(prov, 0));
    EXPECT_TRUE(fs::is_regular_file(home_.ContainerFile(name))) << name;
  }
}

TEST_F(KeyContainers, NoNameMeansTheUsersDefaultContainer) {
  const passwd* user = ::getpwuid(::geteuid());
  ASSERT_NE(user, nullptr);
  HCRYPTPROV prov = 0;
  ASSERT_TRUE(Acquire(&prov, nullptr, CRYPT_NEWKEYSET));
  EXPECT_EQ(ContainerName(prov), user->pw_name);
  EXPECT_TRUE(CryptReleaseContext(prov, 0));
  EXPECT_EQ(FailsWith(Acquire(&prov, "", CRYPT_NEWKEYSET)), NTE_EXISTS);
  EXPECT_TRUE(Acquire(&prov, user->pw_name, CRYPT_DELETEKEYSET));
}

TEST_F(KeyContainers, ProviderParametersFollowTheLengthConventions) {
  HCRYPTPROV prov = 0;
  ASSERT_TRUE(Acquire(&prov, kContainer, CRYPT_NEWKEYSET));
  DWORD length = 0;
  ASSERT_TRUE(CryptGetProvParam(prov, PP_CONTAINER, nullptr, &length, 0));
  EXPECT_EQ(length, 7u);

  BYTE buffer[100];
  std::fill(std::begin(buffer), std::end(buffer), BYTE{0xEE});
  length = 6;
  EXPECT_EQ(FailsWith(CryptGetProvParam(prov, PP_CONTAINER, buffer, &length, 0)), ERROR_MORE_DATA);
  EXPECT_EQ(length, 7u);
  EXPECT_EQ(buffer[0], 0xEE) << "nothing is written into a short buffer";

  length = sizeof buffer;
  ASSERT_TRUE(CryptGetProvParam(prov, PP_CONTAINER, buffer, &length, 0));
  EXPECT_EQ(length, 7u);
  EXPECT_STREQ(reinterpret_cast<const char*>(buffer), kContainer);

  constexpr DWORD kPpName = 4;
  EXPECT_EQ(FailsWith(CryptGetProvParam(prov, kPpName, buffer, &length, 0)), NTE_BAD_TYPE);
  EXPECT_EQ(FailsWith(CryptGetProvParam(prov, PP_CONTAINER, buffer, &length, 1)), NTE_BAD_FLAGS);
  EXPECT_EQ(FailsWith(CryptGetProvParam(prov, PP_CONTAINER, buffer, nullptr, 0)), ERROR_INVALID_PARAMETER);
  EXPECT_TRUE(CryptReleaseContext(prov, 0));
}

}  // namespace
}  // namespace hx::capi::testing
