/*
 * Turns one seed per program run into a separate random engine for each test. The seed is read or
 * drawn at its first use and then kept; mixing it with a hash of the running test's name makes a
 * test's inputs independent of which tests ran before it. Two SeededRandom objects in the same
 * test therefore start with the same sequence.
 */
#include "test_seed.hpp"

#include <cstdlib>
#include <stdexcept>
#include <string>
#include <string_view>

namespace hx::testing {

namespace {

constexpr const char* kSeedVariable = "HX_TEST_SEED";

std::uint64_t ReadOrDrawSeed() {
  if (const char* text = std::getenv(kSeedVariable); text != nullptr && *text != '\0') {
    char* end = nullptr;
    // Base 0 takes the base from the prefix, so "0x10" is 16 and "010" is octal 8.
    const std::uint64_t seed = std::strtoull(text, &end, 0);
    if (*end != '\0') throw std::invalid_argument(std::string(kSeedVariable) + " is not a number: " + text);
    return seed;
  }
  std::random_device device;
  // Each call yields 32 bits, so two of them fill the seed.
  return (std::uint64_t{device()} << 32) | device();
}

std::string CurrentTestName() {
  const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
  return test == nullptr ? std::string() : std::string(test->test_suite_name()) + "." + test->name();
}

// FNV-1a: the same on every build, so a seed replays anywhere.
std::uint64_t NameHash(std::string_view text) {
  std::uint64_t hash = 0xcbf29ce484222325ull;
  // The cast keeps bytes above 127 from being sign-extended where char is signed; the product
  // wraps modulo 2^64.
  for (const char c : text) hash = (hash ^ static_cast<unsigned char>(c)) * 0x100000001b3ull;
  return hash;
}

std::mt19937_64 EngineFor(std::uint64_t seed, const std::string& testName) {
  const std::uint64_t name = NameHash(testName);
  // seed_seq keeps 32 bits of each value, so both numbers go in as halves: seed 0x100000002 enters
  // as 2 and 1.
  std::seed_seq sequence{static_cast<std::uint32_t>(seed), static_cast<std::uint32_t>(seed >> 32),
                         static_cast<std::uint32_t>(name), static_cast<std::uint32_t>(name >> 32)};
  return std::mt19937_64(sequence);
}

}  // namespace

std::uint64_t TestSeed() {
  static const std::uint64_t seed = ReadOrDrawSeed();
  return seed;
}

SeededRandom::SeededRandom()
    : engine_(EngineFor(TestSeed(), CurrentTestName())),
      trace_(__FILE__, __LINE__,
             std::string("random inputs: ") + kSeedVariable + "=" + std::to_string(TestSeed()) + " replays them") {
  ::testing::Test::RecordProperty(kSeedVariable, std::to_string(TestSeed()));
}

// low must not exceed high.
int SeededRandom::Int(int low, int high) { return std::uniform_int_distribution<int>(low, high)(engine_); }

}  // namespace hx::testing
