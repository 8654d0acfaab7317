// A process that forks after using the driver: each child opens a session of its own
// on its first call and gets its own answers, every one of them right and on time,
// while the parent goes on calling on its session, which the children's closing
// leaves as it is. The parent forks with calls of its other threads in flight.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "board_calls.hpp"
#include "hx/devaccess/discovery.hpp"
#include "test_daemon.hpp"

using namespace hx::devaccess;
using namespace hx::testref;
using hx::testing::TestDaemon;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kChildren = 4;
constexpr int kCallsEach = 300;
// Far beyond a 1024-bit multiplication, far below the call deadline.
constexpr auto kStall = 1s;

enum ChildStatus { kAllRight = 0, kWrongAnswer = 1, kFailedCall = 2, kStalled = 3 };

// The children's calls on the handle their parent opened; what went wrong first. The
// operands are made before the fork: a parent thread may hold one of OpenSSL's locks
// at that moment, which a child would then wait on for ever.
ChildStatus CallAsChild(DeviceHandle& device, std::vector<Multiplication>& products, bool closeAtEnd) {
  for (Multiplication& product : products) {
    const auto start = Clock::now();
    const auto [called, right] = product.Send(device);
    if (Clock::now() - start > kStall) return kStalled;
    if (!called) return kFailedCall;
    if (!right) return kWrongAnswer;
  }
  if (closeAtEnd) device.Close();
  return kAllRight;
}

}  // namespace

TEST(ForkedClient, EachChildGetsItsOwnAnswersAndTheParentKeepsItsSession) {
  TestDaemon daemon;
  DeviceHandle device = OpenLibraryDevice();
  ASSERT_TRUE(device.valid());
  Multiplication first(1024);
  ASSERT_EQ(first.Send(device), std::make_pair(true, true)) << "the parent's first call";
  const std::uint64_t session = device.sessionGeneration();

  // The parent's own callers, busy while it forks.
  std::atomic<bool> stop{false};
  std::atomic<int> parentWrong{0}, parentCalls{0};
  std::vector<std::thread> callers;
  for (int t = 0; t < 2; ++t) {
    callers.emplace_back([&] {
      while (!stop) {
        Multiplication product(1024);
        if (product.Send(device) != std::make_pair(true, true)) ++parentWrong;
        ++parentCalls;
      }
    });
  }

  std::vector<pid_t> children;
  for (int c = 0; c < kChildren; ++c) {
    std::vector<Multiplication> products;
    for (int i = 0; i < kCallsEach; ++i) products.emplace_back(1024);
    const pid_t pid = ::fork();
    if (pid == 0) ::_exit(CallAsChild(device, products, c % 2 == 0));
    ASSERT_GT(pid, 0);
    children.push_back(pid);
  }
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status)) << "child " << pid << " ended by a signal";
    EXPECT_EQ(WEXITSTATUS(status), kAllRight)
        << "child " << pid << ": 1 another process's answer, 2 a failed call, 3 a call stalled past " << kStall.count()
        << " s";
  }
  stop = true;
  for (auto& t : callers) t.join();

  EXPECT_GT(parentCalls.load(), 0);
  EXPECT_EQ(parentWrong.load(), 0) << "the parent's calls while its children called";
  Multiplication last(1024);
  EXPECT_EQ(last.Send(device), std::make_pair(true, true)) << "the parent's call after its children ended";
  EXPECT_EQ(device.sessionGeneration(), session) << "the children's closing ended the parent's session";
}
