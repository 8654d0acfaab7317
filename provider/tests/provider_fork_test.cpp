// A server that signs once and then forks its workers (a pre-fork TLS server): each
// worker's signatures are computed on the board, on a session of its own, and every
// one verifies with OpenSSL alone.
#include <gtest/gtest.h>
#include <openssl/rsa.h>
#include <sys/wait.h>
#include <unistd.h>

#include <vector>

#include "provider_test_support.hpp"

namespace hx::provider::testing {
namespace {

const SignatureScheme kPss{"PSS SHA-256", "SHA256", RSA_PKCS1_PSS_PADDING, RSA_PSS_SALTLEN_DIGEST};

TEST(ProviderFork, WorkersForkedAfterTheParentSignedSignOnTheBoard) {
  const HelixorLibCtx ctx;
  ASSERT_TRUE(ctx.loaded());
  const PkeyPtr key = ReadPrivateKeyPem(ctx.get(), PrivateKeyPem(SharedRsaKey()));
  ASSERT_TRUE(key);
  const Bytes data = PatternBytes(300);
  auto signsCorrectly = [&] {
    const Bytes signature = DigestSign(ctx.get(), key.get(), kPss, data);
    return !signature.empty() && DigestVerify(nullptr, SharedRsaKey(), kPss, data, signature);
  };
  ASSERT_TRUE(HoldCrtOperands(signsCorrectly)) << "the parent's signatures";

  constexpr int kWorkers = 4, kSignaturesEach = 50;
  const unsigned long before = KeyOps();
  std::vector<pid_t> workers;
  for (int w = 0; w < kWorkers; ++w) {
    const pid_t pid = ::fork();
    if (pid == 0) {
      for (int i = 0; i < kSignaturesEach; ++i) {
        if (!signsCorrectly()) ::_exit(1);
      }
      ::_exit(0);
    }
    ASSERT_GT(pid, 0);
    workers.push_back(pid);
  }
  for (const pid_t pid : workers) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "worker " << pid << ": a signature that does not verify";
  }
  EXPECT_EQ(KeyOps() - before, static_cast<unsigned long>(kWorkers * kSignaturesEach))
      << "every worker's signature was computed on the board, none in software";
}

}  // namespace
}  // namespace hx::provider::testing
