#include "hx/engines/self_test.hpp"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace hx::engines {
namespace {

TEST(SelfTest, PassesOnAHealthyEngine) { EXPECT_TRUE(RunSelfTest()); }

TEST(SelfTest, PassesFromManyThreadsAtOnce) {
  // The first use of the engines in this process happens on several threads at
  // once: the one-time provider set-up must hold up under that.
  std::vector<int> passed(8, 0);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < passed.size(); ++i) {
    threads.emplace_back([&passed, i] { passed[i] = RunSelfTest() ? 1 : 0; });
  }
  for (auto& thread : threads) {
    thread.join();
  }
  for (int ok : passed) {
    EXPECT_EQ(ok, 1);
  }
}

}  // namespace
}  // namespace hx::engines
