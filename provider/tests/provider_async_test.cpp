// The provider inside OpenSSL's asynchronous jobs: many jobs on one thread sign at
// once, each paused on its wait descriptor while the board computes, each signature
// one board request that verifies with OpenSSL alone; with the driver stopped, the
// jobs finish in software within the board's patience.
#include <gtest/gtest.h>
#include <openssl/async.h>
#include <openssl/rsa.h>
#include <poll.h>

#include <chrono>
#include <thread>
#include <vector>

#include "provider_test_support.hpp"

namespace hx::provider::testing {
namespace {

using namespace std::chrono_literals;

const SignatureScheme kPkcs1{"PKCS #1 SHA-256", "SHA256", RSA_PKCS1_PADDING};
constexpr int kJobs = 16;

// One job's signing: what it signs with, and what came out.
struct Signing {
  OSSL_LIB_CTX* libctx = nullptr;
  EVP_PKEY* key = nullptr;
  Bytes data;
  Bytes signature;
};

int SignInJob(void* arg) {
  Signing& signing = **static_cast<Signing**>(arg);
  signing.signature = DigestSign(signing.libctx, signing.key, kPkcs1, signing.data);
  return signing.signature.empty() ? 0 : 1;
}

struct JobsOutcome {
  std::vector<Signing> signings;
  int pausedJobs = 0;  // jobs that paused at least once
  int mostPausedAtOnce = 0;
  bool allFinished = false;
  std::chrono::steady_clock::duration took{};
};

// Runs kJobs signing jobs on this thread, resuming a paused one when its wait
// descriptor is readable, as openssl speed -async_jobs does. With `contexts` (kJobs
// of them), job i runs with contexts[i], which outlives the run; the jobs start in
// the order of `order` (job numbers), so that each takes another context's slot.
JobsOutcome RunSigningJobs(OSSL_LIB_CTX* libctx, EVP_PKEY* key, std::chrono::milliseconds limit,
                           const std::vector<ASYNC_WAIT_CTX*>& contexts = {}, const std::vector<int>& order = {}) {
  JobsOutcome outcome;
  outcome.signings.resize(kJobs);
  struct Running {
    ASYNC_JOB* job = nullptr;
    ASYNC_WAIT_CTX* waitContext = nullptr;
    bool finished = false;
    bool paused = false;
  };
  std::vector<Running> jobs(kJobs);
  const auto start = std::chrono::steady_clock::now();
  auto step = [&](int i) {
    Signing* signing = &outcome.signings[static_cast<std::size_t>(i)];
    Running& running = jobs[static_cast<std::size_t>(i)];
    int result = 0;
    const int status = ASYNC_start_job(&running.job, running.waitContext, &result, SignInJob, &signing, sizeof signing);
    if (status == ASYNC_PAUSE) {
      running.paused = true;
    } else {
      running.finished = true;  // ASYNC_FINISH, or ASYNC_ERR / ASYNC_NO_JOBS: the signature is empty then
    }
  };
  for (int i = 0; i < kJobs; ++i) {
    Signing& signing = outcome.signings[static_cast<std::size_t>(i)];
    signing = {libctx, key, PatternBytes(200, static_cast<std::uint8_t>(i + 1)), {}};
    jobs[static_cast<std::size_t>(i)].waitContext =
        contexts.empty() ? ASYNC_WAIT_CTX_new() : contexts[static_cast<std::size_t>(i)];
  }
  for (int i = 0; i < kJobs; ++i) step(order.empty() ? i : order[static_cast<std::size_t>(i)]);
  while (std::chrono::steady_clock::now() - start < limit) {
    std::vector<pollfd> waits;
    std::vector<int> owners;
    int pausedNow = 0;
    for (int i = 0; i < kJobs; ++i) {
      Running& running = jobs[static_cast<std::size_t>(i)];
      if (running.finished) continue;
      ++pausedNow;
      OSSL_ASYNC_FD fds[4];
      std::size_t count = 0;
      if (ASYNC_WAIT_CTX_get_all_fds(running.waitContext, nullptr, &count) != 1 || count > 4 ||
          ASYNC_WAIT_CTX_get_all_fds(running.waitContext, fds, &count) != 1)
        count = 0;
      for (std::size_t f = 0; f < count; ++f) {
        waits.push_back({fds[f], POLLIN, 0});
        owners.push_back(i);
      }
    }
    outcome.mostPausedAtOnce = std::max(outcome.mostPausedAtOnce, pausedNow);
    if (pausedNow == 0) break;
    if (waits.empty() || ::poll(waits.data(), waits.size(), 100) <= 0) {
      for (int i = 0; i < kJobs; ++i)
        if (!jobs[static_cast<std::size_t>(i)].finished) step(i);  // a job without a descriptor goes on in turn
      continue;
    }
    for (std::size_t w = 0; w < waits.size(); ++w)
      if ((waits[w].revents & POLLIN) != 0 && !jobs[static_cast<std::size_t>(owners[w])].finished) step(owners[w]);
  }
  outcome.took = std::chrono::steady_clock::now() - start;
  outcome.allFinished = true;
  for (Running& running : jobs) {
    outcome.allFinished = outcome.allFinished && running.finished;
    outcome.pausedJobs += running.paused ? 1 : 0;
    if (contexts.empty()) ASYNC_WAIT_CTX_free(running.waitContext);
  }
  return outcome;
}

// Every signature of the run verifies with OpenSSL alone.
::testing::AssertionResult AllVerify(const JobsOutcome& outcome) {
  for (std::size_t i = 0; i < outcome.signings.size(); ++i) {
    const Signing& signing = outcome.signings[i];
    if (signing.signature.empty()) return ::testing::AssertionFailure() << "job " << i << " made no signature";
    if (!DigestVerify(nullptr, SharedRsaKey(), kPkcs1, signing.data, signing.signature))
      return ::testing::AssertionFailure() << "the signature of job " << i << " does not verify with OpenSSL";
  }
  return ::testing::AssertionSuccess();
}

class ProviderAsyncTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(ctx_.loaded());
    key_ = ReadPrivateKeyPem(ctx_.get(), PrivateKeyPem(SharedRsaKey()));
    ASSERT_TRUE(key_);
    ASSERT_TRUE(
        HoldCrtOperands([this] { return !DigestSign(ctx_.get(), key_.get(), kPkcs1, PatternBytes(10)).empty(); }));
  }

  HelixorLibCtx ctx_;
  PkeyPtr key_;
};

TEST_F(ProviderAsyncTest, JobsOnOneThreadPauseWhileTheBoardSignsForThemAll) {
  const unsigned long before = KeyOps();
  const JobsOutcome outcome = RunSigningJobs(ctx_.get(), key_.get(), 20s);
  ASSERT_TRUE(outcome.allFinished) << "jobs still unfinished after 20 s";
  EXPECT_TRUE(AllVerify(outcome));
  EXPECT_EQ(KeyOps() - before, static_cast<unsigned long>(kJobs)) << "one board request per signature";
  // A job whose thread was held up after its submit may find its answer in at once.
  EXPECT_GE(outcome.pausedJobs, kJobs / 2) << "jobs that paused for the board's answer";
  EXPECT_GE(outcome.mostPausedAtOnce, kJobs / 2) << "the jobs' requests were not out at once";
}

// A wait context serves one job after another (a connection's handshakes, a speed
// job's signatures), its calls in the same slot or in others: each run wakes every
// job by the context's one descriptor.
TEST_F(ProviderAsyncTest, AWaitContextWakesItsJobsWhicheverSlotTheirCallsTake) {
  std::vector<ASYNC_WAIT_CTX*> contexts;
  for (int i = 0; i < kJobs; ++i) contexts.push_back(ASYNC_WAIT_CTX_new());
  std::vector<int> forward(kJobs), backward(kJobs);
  for (int i = 0; i < kJobs; ++i)
    forward[static_cast<std::size_t>(i)] = i, backward[static_cast<std::size_t>(i)] = kJobs - 1 - i;
  const struct {
    const char* run;
    const std::vector<int>& order;
  } runs[] = {{"first", forward},
              {"the same slots again", forward},
              {"each in another slot", backward},
              {"back in the first slots", forward}};
  std::vector<OSSL_ASYNC_FD> descriptors;
  for (const auto& run : runs) {
    const unsigned long before = KeyOps();
    const JobsOutcome outcome = RunSigningJobs(ctx_.get(), key_.get(), 5s, contexts, run.order);
    ASSERT_TRUE(outcome.allFinished) << run.run << ": jobs still unfinished after 5 s";
    EXPECT_TRUE(AllVerify(outcome)) << run.run;
    EXPECT_EQ(KeyOps() - before, static_cast<unsigned long>(kJobs)) << run.run << ": one board request per signature";
    EXPECT_GE(outcome.pausedJobs, kJobs / 2) << run.run << ": jobs that paused for the board's answer";
    std::vector<OSSL_ASYNC_FD> now;
    for (ASYNC_WAIT_CTX* context : contexts) {
      OSSL_ASYNC_FD fd = -1;
      std::size_t count = 0;
      if (ASYNC_WAIT_CTX_get_all_fds(context, nullptr, &count) == 1 && count == 1 &&
          ASYNC_WAIT_CTX_get_all_fds(context, &fd, &count) == 1)
        now.push_back(fd);
    }
    if (descriptors.empty()) descriptors = now;
    EXPECT_EQ(now, descriptors) << run.run << ": a wait context's descriptor changed";
  }
  for (ASYNC_WAIT_CTX* context : contexts) ASYNC_WAIT_CTX_free(context);
}

TEST_F(ProviderAsyncTest, WithTheDriverStoppedTheJobsFinishInSoftwareWithinThePatience) {
  hx::testing::TestDaemon& daemon = OffloadEnvironment::Get().daemon();
  daemon.Pause();
  const JobsOutcome outcome = RunSigningJobs(ctx_.get(), key_.get(), 20s);
  daemon.Resume();
  ASSERT_TRUE(outcome.allFinished) << "jobs still waiting for a stopped driver after 20 s";
  EXPECT_TRUE(AllVerify(outcome));
  EXPECT_LT(outcome.took, 3s) << "the jobs waited longer than the board's patience";
  // The board serves again once its driver goes on (a probe of the breaker finds it).
  bool served = false;
  const auto until = std::chrono::steady_clock::now() + 5s;
  while (!served && std::chrono::steady_clock::now() < until) {
    const unsigned long before = KeyOps();
    ASSERT_FALSE(DigestSign(ctx_.get(), key_.get(), kPkcs1, PatternBytes(10)).empty());
    served = KeyOps() > before;
    if (!served) std::this_thread::sleep_for(20ms);
  }
  EXPECT_TRUE(served) << "the board was not used again after its driver went on";
}

}  // namespace
}  // namespace hx::provider::testing
