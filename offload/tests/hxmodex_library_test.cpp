// libhxmodex.so as its callers load it: by bare name from the suite's library
// folder. Its exports, results against OpenSSL, the switches, a board that is not
// there at load, injected faults, and the derivation before Windows XP.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <sstream>
#include <thread>

#include "bn_reference.hpp"
#include "hx/offload/hxmodex.h"
#include "hx/platform/library.hpp"
#include "rsa_test_keys.hpp"
#include "test_daemon.hpp"

namespace hx::offload::testing {
namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::size_t kKeyOps = 4;

// Sets an environment variable for a scope.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) previous_ = old;
    ::setenv(name, value, 1);
  }
  ~ScopedEnv() {
    if (previous_) {
      ::setenv(name_, previous_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::optional<std::string> previous_;
};

// The library, loaded for one test and unloaded after it.
class LoadedHxmodex {
 public:
  LoadedHxmodex() {
    std::string error;
    library_ = platform::SuiteLibrary::Load("libhxmodex.so", &error);
    if (!library_) throw std::runtime_error("libhxmodex.so does not load: " + error);
    modExpo = library_->Function<HxOffloadModExpoFn>("OffloadModExpo");
    enable = library_->Function<HxEnableHWAccelFn>("EnableHWAccel");
    enablePublicKey = library_->Function<HxEnableHWAccelFn>("EnableHWAccelPublicKey");
  }
  const std::string& path() const { return library_->path(); }

  HxOffloadModExpoFn* modExpo = nullptr;
  HxEnableHWAccelFn* enable = nullptr;
  HxEnableHWAccelFn* enablePublicKey = nullptr;

 private:
  std::optional<platform::SuiteLibrary> library_;
};

struct CallKey {
  const RsaTestKey* key;
  Bytes modulus, d, e, p, q;
  HxOffloadPrivateKey record;
};

CallKey MakeCallKey(const RsaTestKey& key) {
  CallKey k{&key,
            key.Modulus(),
            key.Exponent(key.dLambda.get()),
            Bytes{0x01, 0x00, 0x01},
            LeBytes(key.p.get(), key.modulusBytes / 2),
            LeBytes(key.q.get(), key.modulusBytes / 2),
            {}};
  k.record = {HX_OFFLOAD_PRIVATE_KEY_VERSION, static_cast<std::uint32_t>(k.p.size()),
              static_cast<std::uint32_t>(k.q.size()), k.p.data(), k.q.data()};
  return k;
}

// Calls OffloadModExpo; on success checks the result against OpenSSL.
int Call(const LoadedHxmodex& lib, const CallKey& k, const Bytes& exponent, const void* reserved) {
  const Bytes base = k.key->RandomBase();
  Bytes result(k.modulus.size(), 0xAB);
  const int answer =
      lib.modExpo(base.data(), exponent.data(), static_cast<std::uint32_t>(exponent.size()), k.modulus.data(),
                  static_cast<std::uint32_t>(k.modulus.size()), result.data(), reserved, 0);
  if (answer == 1) {
    EXPECT_EQ(result, k.key->PowMod(base, FromLeBytes(exponent).get()));
  } else {
    EXPECT_EQ(result, Bytes(k.modulus.size(), 0xAB)) << "a refused call leaves the result";
  }
  return answer;
}

TEST(HxmodexLibrary, ExportsTheThreeEntryPointsAndNothingElse) {
  hx::testing::TestDaemon daemon;
  LoadedHxmodex lib;
  ASSERT_NE(lib.modExpo, nullptr);
  ASSERT_NE(lib.enable, nullptr);
  ASSERT_NE(lib.enablePublicKey, nullptr);
  const std::string command = "nm -D --defined-only '" + lib.path() + "'";
  FILE* pipe = ::popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::set<std::string> names;
  char line[512];
  while (std::fgets(line, sizeof line, pipe)) {
    std::istringstream fields(line);
    std::string address, type, name;
    if (fields >> address >> type >> name) names.insert(name);
  }
  ASSERT_EQ(::pclose(pipe), 0);
  EXPECT_EQ(names, (std::set<std::string>{"EnableHWAccel", "EnableHWAccelPublicKey", "OffloadModExpo"}));
}

TEST(HxmodexLibrary, ComputesWhatOpenSslComputes) {
  hx::testing::TestDaemon daemon;
  LoadedHxmodex lib;
  for (const int bits : {512, 1024, 2048}) {
    const CallKey k = MakeCallKey(SharedRsaKey(bits));
    EXPECT_EQ(Call(lib, k, k.e, nullptr), 1) << bits << " public";
    EXPECT_EQ(Call(lib, k, k.d, nullptr), 1) << bits << " private, plain";
    EXPECT_EQ(Call(lib, k, k.d, &k.record), 1) << bits << " private, CRT";
    const unsigned long before = daemon.Stats().at(kKeyOps);
    EXPECT_EQ(Call(lib, k, k.d, &k.record), 1) << bits << " private, cached";
    EXPECT_EQ(daemon.Stats().at(kKeyOps) - before, 1u);
  }
}

TEST(HxmodexLibrary, TheSwitchesActOnTheNextCall) {
  hx::testing::TestDaemon daemon;
  LoadedHxmodex lib;
  const CallKey k = MakeCallKey(SharedRsaKey(1024));
  EXPECT_EQ(lib.enable(0), 0);
  EXPECT_EQ(Call(lib, k, k.d, &k.record), 0);
  EXPECT_EQ(lib.enable(5), 1);
  EXPECT_EQ(lib.enablePublicKey(0), 0);
  EXPECT_EQ(Call(lib, k, k.e, nullptr), 0);
  EXPECT_EQ(Call(lib, k, k.d, nullptr), 1) << "private exponents ignore the public-key switch";
  EXPECT_EQ(lib.enablePublicKey(1), 1);
  EXPECT_EQ(Call(lib, k, k.e, nullptr), 1);
}

TEST(HxmodexLibrary, LoadsWithoutABoardAndWorksOnceOneIsThere) {
  hx::testing::TestDaemon daemon({}, /*start=*/false);
  LoadedHxmodex lib;
  const CallKey k = MakeCallKey(SharedRsaKey(1024));
  EXPECT_EQ(Call(lib, k, k.d, &k.record), 0);
  EXPECT_EQ(Call(lib, k, k.e, nullptr), 0);
  daemon.Start();
  EXPECT_EQ(Call(lib, k, k.d, &k.record), 1);
  EXPECT_EQ(Call(lib, k, k.e, nullptr), 1);
}

TEST(HxmodexLibrary, AStalledDriverCostsOneDeadlineThenSoftwareUntilItAnswersAgain) {
  hx::testing::TestDaemon daemon;
  const ScopedEnv deadline("HX_CALL_TIMEOUT_MS", "300");
  LoadedHxmodex lib;
  const CallKey k = MakeCallKey(SharedRsaKey(1024));
  ASSERT_EQ(Call(lib, k, k.e, nullptr), 1);

  daemon.Pause();  // every thread stopped: no worker answers late
  using Clock = std::chrono::steady_clock;
  auto start = Clock::now();
  EXPECT_EQ(Call(lib, k, k.e, nullptr), 0);
  EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(1000)) << "one deadline";
  // Meanwhile the board is left alone: the callers compute at once in software.
  start = Clock::now();
  for (int i = 0; i < 5; ++i) EXPECT_EQ(Call(lib, k, k.e, nullptr), 0);
  EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(200));

  daemon.Resume();
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  const auto before = daemon.Stats()[kKeyOps];
  EXPECT_EQ(Call(lib, k, k.e, nullptr), 1) << "tried again after the pause";
  EXPECT_EQ(daemon.Stats()[kKeyOps], before + 1);
}

TEST(HxmodexLibrary, AFailingBoardGivesFalseAndAnErrorLine) {
  hx::testing::TestDaemon daemon("[[board]]\ntype = 0x0610\nslot = 4\n");
  const ScopedEnv debugToStderr("HX_DEBUG", "1");
  const ScopedEnv win2000("HX_OS_VERSION", "2000");
  LoadedHxmodex lib;
  const CallKey k = MakeCallKey(SharedRsaKey(512));
  ASSERT_EQ(daemon.Ctl({"inject", "1", "fail-result", "1"}).status, 0);
  EXPECT_EQ(Call(lib, k, k.e, nullptr), 0);
  ASSERT_EQ(daemon.Ctl({"inject", "1", "fail-result", "1"}).status, 0);
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(Call(lib, k, k.d, nullptr), 0);
  const std::string output = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(output.find("Hxmodexp:  Error occurred in GetCrtParams.  modexp computation failed\n"), std::string::npos)
      << output;
  EXPECT_EQ(Call(lib, k, k.d, nullptr), 1);
}

TEST(HxmodexLibrary, BeforeWindowsXpDerivesThePrimesAndCachesThem) {
  for (const char* version : {"2000", "nt4"}) {
    hx::testing::TestDaemon daemon;
    const ScopedEnv os("HX_OS_VERSION", version);
    LoadedHxmodex lib;
    const CallKey k = MakeCallKey(SharedRsaKey(1024));
    unsigned long before = daemon.Stats().at(kKeyOps);
    ASSERT_EQ(Call(lib, k, k.d, nullptr), 1) << version;
    EXPECT_GT(daemon.Stats().at(kKeyOps) - before, 1000u) << version << ": the primes were derived";
    before = daemon.Stats().at(kKeyOps);
    ASSERT_EQ(Call(lib, k, k.d, nullptr), 1) << version;
    EXPECT_EQ(daemon.Stats().at(kKeyOps) - before, 1u) << version;
  }
}

// The children of a process that used the board each open a session of their own:
// every answer is their own (checked against OpenSSL) and comes from the board.
TEST(HxmodexLibrary, ForkedChildrenGetTheirOwnAnswersFromTheBoard) {
  hx::testing::TestDaemon daemon;
  LoadedHxmodex lib;
  const CallKey k = MakeCallKey(SharedRsaKey(1024));
  ASSERT_EQ(Call(lib, k, k.d, &k.record), 1) << "the parent's call, which derives and caches the key";
  constexpr int kChildren = 4, kCallsEach = 300;
  const unsigned long before = daemon.Stats().at(kKeyOps);
  std::vector<pid_t> children;
  for (int c = 0; c < kChildren; ++c) {
    const pid_t pid = ::fork();
    if (pid == 0) {
      for (int i = 0; i < kCallsEach; ++i) {
        const Bytes base = k.key->RandomBase();
        Bytes result(k.modulus.size(), 0);
        if (lib.modExpo(base.data(), k.d.data(), static_cast<std::uint32_t>(k.d.size()), k.modulus.data(),
                        static_cast<std::uint32_t>(k.modulus.size()), result.data(), &k.record, 0) != 1)
          ::_exit(2);
        if (result != k.key->PowMod(base, FromLeBytes(k.d).get())) ::_exit(1);
      }
      ::_exit(0);
    }
    ASSERT_GT(pid, 0);
    children.push_back(pid);
  }
  for (const pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "child " << pid << ": 1 a wrong result, 2 a refused call";
  }
  EXPECT_EQ(daemon.Stats().at(kKeyOps) - before, static_cast<unsigned long>(kChildren * kCallsEach))
      << "every child's call was computed on the board, none in software";
}

}  // namespace
}  // namespace hx::offload::testing
