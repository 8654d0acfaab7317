// CryptEncrypt and CryptDecrypt against OpenSSL's own RSA PKCS #1 v1.5, for each key
// length, and many threads on one key as the throughput tests use it.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "capi_test_support.hpp"

namespace hx::capi::testing {
namespace {

constexpr const char* kContainer = "HxDiag";

// googletest builds a new fixture for each test, so home_ is in place before the body creates its
// key and no key carries over.
class RsaBlocks : public ::testing::TestWithParam<DWORD> {
 protected:
  PrivateDataHome home_;
};

TEST_P(RsaBlocks, RoundTripAndAgreeWithOpenSsl) {
  const DWORD bits = GetParam();
  const std::size_t blockBytes = bits / 8;
  TestKey key(kContainer, bits);
  ASSERT_TRUE(key.ok());
  const Pkey reference = ReadKeyFile(home_.ContainerFile(kContainer));
  ASSERT_TRUE(reference);
  ASSERT_EQ(EVP_PKEY_get_bits(reference.get()), static_cast<int>(bits));

  // The empty message, the shortest one with content, and the longest that fits: 53 bytes in a
  // 64-byte block for 512 bits.
  for (const std::size_t length : {std::size_t{0}, std::size_t{1}, blockBytes - 11}) {
    SCOPED_TRACE(length);
    const Bytes message = PatternBytes(length, 0x5A);
    const Bytes ours = CapiEncrypt(key.key(), message);
    // The block has the modulus length whatever the message length, even for zero bytes.
    ASSERT_EQ(ours.size(), blockBytes);
    EXPECT_EQ(OpenSslDecrypt(reference.get(), ours), message) << "OpenSSL reads our block";
    EXPECT_EQ(CapiDecrypt(key.key(), ours), message);
    EXPECT_EQ(CapiDecrypt(key.key(), OpenSslEncrypt(reference.get(), message)), message) << "we read OpenSSL's";
    // Even the longest message leaves eight random padding bytes, so a chance match is negligible.
    EXPECT_NE(CapiEncrypt(key.key(), message), ours) << "the padding is random";
  }
}

// What the key test's worker does: L/8 - 11 bytes encrypted in place in a buffer of
// L/8 bytes, decrypted in place, compared over the decrypted length.
TEST_P(RsaBlocks, TheKeyTestCycleWorksInPlace) {
  const DWORD bits = GetParam();
  TestKey key(kContainer, bits);
  ASSERT_TRUE(key.ok());
  // 256 bytes is the block size of the longest key, 2048 / 8, so one buffer serves each length.
  const Bytes reference = PatternBytes(256);
  Bytes buffer(reference.begin(), reference.end());
  // Carries the message length in and the block length out: 53 becomes 64 for 512 bits, and
  // decryption brings it back to 53.
  DWORD length = bits / 8 - 11;
  ASSERT_TRUE(CryptEncrypt(key.key(), 0, TRUE, 0, buffer.data(), &length, bits / 8));
  EXPECT_EQ(length, bits / 8);
  ASSERT_TRUE(CryptDecrypt(key.key(), 0, TRUE, 0, buffer.data(), &length));
  EXPECT_EQ(length, bits / 8 - 11);
  // Stops at the decrypted length, because encryption overwrote the bytes after it.
  EXPECT_TRUE(std::equal(buffer.begin(), buffer.begin() + length, reference.begin()));
}

INSTANTIATE_TEST_SUITE_P(KeyLengths, RsaBlocks, ::testing::Values(512u, 1024u, 2048u),
                         [](const auto& test) { return std::to_string(test.param); });

TEST(RsaBlocksShared, ManyThreadsUseOneKeyAtOnce) {
  PrivateDataHome home;
  TestKey key(kContainer, 512);
  ASSERT_TRUE(key.ok());
  std::atomic<int> good{0};
  std::vector<std::thread> workers;
  constexpr int kThreads = 8, kCycles = 25;
  for (int t = 0; t < kThreads; ++t) {
    workers.emplace_back([&, t] {
      // Each thread has its own pattern, so data mixed up between threads shows as a mismatch.
      const Bytes message = PatternBytes(53, static_cast<std::uint8_t>(t));
      for (int i = 0; i < kCycles; ++i) {
        // Set anew in each cycle, since the calls write to it.
        DWORD length = 53;
        Bytes buffer = message;
        // The 53-byte message needs room to grow into the 64-byte block.
        buffer.resize(64);
        if (CryptEncrypt(key.key(), 0, TRUE, 0, buffer.data(), &length, 64) &&
            CryptDecrypt(key.key(), 0, TRUE, 0, buffer.data(), &length) && length == 53 &&
            std::equal(message.begin(), message.end(), buffer.begin())) {
          ++good;
        }
      }
    });
  }
  for (auto& worker : workers) worker.join();
  // A failed cycle only leaves good short of 8 * 25 = 200; the check waits until the workers are
  // joined.
  EXPECT_EQ(good.load(), kThreads * kCycles);
}

}  // namespace
}  // namespace hx::capi::testing
