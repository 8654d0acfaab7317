#pragma once
// Random test inputs that can be replayed. A test that draws random inputs makes a
// SeededRandom and draws from it. The seed is HX_TEST_SEED when that is set (decimal,
// or hexadecimal with 0x), else a fresh one from std::random_device, and every failure
// in the test names it:
//     random inputs: HX_TEST_SEED=12345678901234 replays them
// Each test's engine starts from the seed and the test's full name, so a test draws
// the same inputs whether it runs alone (as CTest runs it) or among others.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>

namespace hx::testing {

// The seed of this test program: HX_TEST_SEED, or drawn once.
std::uint64_t TestSeed();

class SeededRandom {
 public:
  SeededRandom();
  SeededRandom(const SeededRandom&) = delete;
  SeededRandom& operator=(const SeededRandom&) = delete;

  std::mt19937_64& engine() { return engine_; }
  int Int(int low, int high);  // uniform in [low, high]

 private:
  std::mt19937_64 engine_;
  ::testing::ScopedTrace trace_;
};

}  // namespace hx::testing
