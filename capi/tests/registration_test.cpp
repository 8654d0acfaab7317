// Under this program's registration: the results are OpenSSL's whatever computes
// them, and the board is asked only when the suite's library is registered by its
// bare name. A board that goes away or answers wrongly changes no result.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "capi_test_support.hpp"
#include "hx/offload_binding/expo_offload.hpp"
#include "registration.hpp"

namespace hx::capi::testing {
namespace {

using offload_binding::ExpoOffload;

constexpr const char* kContainer = "HxDiag";

// Encrypts and decrypts `message` both ways against OpenSSL; true when all agree.
bool CyclesAgreeWithOpenSsl(const TestKey& key, EVP_PKEY* reference, const Bytes& message) {
  // Compares recovered messages and not encrypted blocks, because the random padding makes two
  // encryptions of one message differ.
  const Bytes ours = CapiEncrypt(key.key(), message);
  return OpenSslDecrypt(reference, ours) == message && CapiDecrypt(key.key(), ours) == message &&
         CapiDecrypt(key.key(), OpenSslEncrypt(reference, message)) == message;
}

// The refusal text is printed on a mismatch, to show why the library was not bound.
TEST(Registration, OnlyTheSuitesLibraryByBareNameIsBound) {
  EXPECT_EQ(ExpoOffload::ForProcess().bound(), OffloadExpected()) << ExpoOffload::ForProcess().refusal();
}

class CapiResults : public ::testing::TestWithParam<DWORD> {};

TEST_P(CapiResults, ResultsAreOpenSslsAndTheBoardIsAskedOnlyWhenBound) {
  TestKey key(kContainer, GetParam());
  ASSERT_TRUE(key.ok());
  const Pkey reference = ReadKeyFile(DataHome().ContainerFile(kContainer));
  ASSERT_TRUE(reference);
  // Read after the key exists, so operations counted while creating it do not pass for use by the
  // cycles.
  const unsigned long before = KeyOps(Daemon());
  for (int cycle = 0; cycle < 3; ++cycle) {
    // The longest message that PKCS #1 v1.5 allows: 512 / 8 - 11 = 53 bytes, 117 for 1024 bits and
    // 245 for 2048.
    EXPECT_TRUE(CyclesAgreeWithOpenSsl(key, reference.get(),
                                       PatternBytes(GetParam() / 8 - 11, static_cast<std::uint8_t>(cycle))));
  }
  // Checks both directions: the count must rise when the offload is expected and must stay put
  // when it is not.
  EXPECT_EQ(KeyOps(Daemon()) > before, OffloadExpected());
}

INSTANTIATE_TEST_SUITE_P(KeyLengths, CapiResults, ::testing::Values(512u, 1024u, 2048u),
                         [](const auto& test) { return std::to_string(test.param); });

TEST(CapiBoardFaults, TheBoardGoingAwayMidWayChangesNoResult) {
  TestKey key(kContainer, 1024);
  ASSERT_TRUE(key.ok());
  const Bytes message = PatternBytes(117);
  constexpr int kThreads = 4, kCyclesEachSide = 20;
  std::atomic<bool> stop{false};
  std::atomic<int> done{0}, good{0};
  std::vector<std::thread> workers;
  for (int t = 0; t < kThreads; ++t) {
    workers.emplace_back([&] {
      // A cycle under way when stop is set still updates both counters, so after the joins good
      // equals done exactly when no cycle failed.
      while (!stop.load()) {
        if (CapiDecrypt(key.key(), CapiEncrypt(key.key(), message)) == message) ++good;
        ++done;
      }
    });
  }
  const auto waitFor = [&done](int cycles) {
    while (done.load() < cycles) std::this_thread::yield();
  };
  waitFor(kCyclesEachSide);
  Daemon().Stop();
  // The target is relative to the count now: at 27 it waits for 47. At most four cycles were in
  // flight, one per worker, so at least 16 of these 20 began after the stop.
  waitFor(done.load() + kCyclesEachSide);
  stop = true;
  for (auto& worker : workers) worker.join();
  EXPECT_EQ(good.load(), done.load());

  Daemon().Start();
  // Read again after the restart, since counts that the driver keeps start again with it.
  const unsigned long before = KeyOps(Daemon());
  EXPECT_EQ(CapiDecrypt(key.key(), CapiEncrypt(key.key(), message)), message);
  EXPECT_EQ(KeyOps(Daemon()) > before, OffloadExpected()) << "the board is used again once it is back";
}

TEST(CapiBoardFaults, AWrongAnswerFromTheBoardChangesNoResult) {
  TestKey key(kContainer, 1024);
  ASSERT_TRUE(key.ok());
  const Bytes message = PatternBytes(117);
  EXPECT_EQ(CapiDecrypt(key.key(), CapiEncrypt(key.key(), message)), message);
  // Encrypted before the fault is injected, so only the decryption below runs while it is set.
  const Bytes block = CapiEncrypt(key.key(), message);
  Daemon().Command({"inject", "1", "corrupt"});
  EXPECT_EQ(CapiDecrypt(key.key(), block), message);
  // The daemon is shared by the whole process, so a fault left set would reach later tests.
  Daemon().Command({"inject", "1", "clear"});
}

}  // namespace
}  // namespace hx::capi::testing
