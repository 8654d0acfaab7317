// libhxmodex.so as its callers load it: by bare name from the suite's library
// folder. Its exports, results against OpenSSL, the switches, a board that is not
// there at load, injected faults, and the derivation before Windows XP.
#include <gtest/gtest.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>

#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <mutex>
#include <optional>
#include <random>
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

// Index into the daemon's Stats() of the counter that the tests read before and after a call to
// see how many key operations the call cost.
constexpr std::size_t kKeyOps = 4;

// Sets an environment variable for a scope.
class ScopedEnv {
 public:
  // The name is kept as a bare pointer and must outlive the object, which the literals used here
  // do. Tests declare this before LoadedHxmodex, so the variable is set when the library loads and
  // is restored only after it is unloaded.
  ScopedEnv(const char* name, const char* value) : name_(name) {
    // The old value is copied because setenv may invalidate the pointer from getenv. An empty
    // optional means the variable was not set, and the destructor then removes it.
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
    modExpoCrt = library_->Function<HxOffloadModExpoCrtFn>("OffloadModExpoCrt");
    dhGenerate = library_->Function<HxOffloadDhGenerateFn>("OffloadDhGenerate");
    dhAgree = library_->Function<HxOffloadDhAgreeFn>("OffloadDhAgree");
    submit = library_->Function<HxOffloadModExpoCrtSubmitFn>("OffloadModExpoCrtSubmit");
    waitFd = library_->Function<HxOffloadAsyncWaitFdFn>("OffloadAsyncWaitFd");
    finish = library_->Function<HxOffloadAsyncFinishFn>("OffloadAsyncFinish");
    release = library_->Function<HxOffloadAsyncReleaseFn>("OffloadAsyncRelease");
  }
  const std::string& path() const { return library_->path(); }

  HxOffloadModExpoFn* modExpo = nullptr;
  HxEnableHWAccelFn* enable = nullptr;
  HxEnableHWAccelFn* enablePublicKey = nullptr;
  HxOffloadModExpoCrtFn* modExpoCrt = nullptr;
  HxOffloadDhGenerateFn* dhGenerate = nullptr;
  HxOffloadDhAgreeFn* dhAgree = nullptr;
  HxOffloadModExpoCrtSubmitFn* submit = nullptr;
  HxOffloadAsyncWaitFdFn* waitFd = nullptr;
  HxOffloadAsyncFinishFn* finish = nullptr;
  HxOffloadAsyncReleaseFn* release = nullptr;

 private:
  std::optional<platform::SuiteLibrary> library_;
};

struct CallKey {
  const RsaTestKey* key;
  Bytes modulus, d, e, p, q;
  HxOffloadPrivateKey record;
  // The key's own CRT numbers as OpenSSL keeps them, each of the longer prime's length.
  Bytes crtP, crtQ, dP, dQ, qInv;
};

Bytes KeyNumber(const RsaTestKey& key, const char* name, std::size_t bytes) {
  BIGNUM* value = nullptr;
  if (EVP_PKEY_get_bn_param(key.pkey.get(), name, &value) != 1) throw std::runtime_error(name);
  const Bn owned(value);
  return LeBytes(owned.get(), bytes);
}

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
  const std::size_t primeBytes =
      static_cast<std::size_t>(std::max(BN_num_bytes(key.p.get()), BN_num_bytes(key.q.get())));
  k.crtP = LeBytes(key.p.get(), primeBytes);
  k.crtQ = LeBytes(key.q.get(), primeBytes);
  k.dP = KeyNumber(key, OSSL_PKEY_PARAM_RSA_EXPONENT1, primeBytes);
  k.dQ = KeyNumber(key, OSSL_PKEY_PARAM_RSA_EXPONENT2, primeBytes);
  k.qInv = KeyNumber(key, OSSL_PKEY_PARAM_RSA_COEFFICIENT1, primeBytes);
  return k;
}

// OffloadModExpo of `base` to `exponent` modulo k's modulus into `result`, which has
// the modulus's size.
int ModExpo(const LoadedHxmodex& lib, const CallKey& k, const Bytes& base, const Bytes& exponent, const void* reserved,
            Bytes& result) {
  return lib.modExpo(base.data(), exponent.data(), static_cast<std::uint32_t>(exponent.size()), k.modulus.data(),
                     static_cast<std::uint32_t>(k.modulus.size()), result.data(), reserved, 0);
}

// Calls OffloadModExpo; on success checks the result against OpenSSL.
int Call(const LoadedHxmodex& lib, const CallKey& k, const Bytes& exponent, const void* reserved) {
  const Bytes base = k.key->RandomBase();
  Bytes result(k.modulus.size(), 0xAB);
  const int answer = ModExpo(lib, k, base, exponent, reserved, result);
  if (answer == 1) {
    EXPECT_EQ(result, k.key->PowMod(base, FromLeBytes(exponent).get()));
  } else {
    EXPECT_EQ(result, Bytes(k.modulus.size(), 0xAB)) << "a refused call leaves the result";
  }
  return answer;
}

// Calls OffloadModExpoCrt with the key's own CRT numbers; on success checks the
// result against OpenSSL's base^d mod n.
int CallCrt(const LoadedHxmodex& lib, const CallKey& k) {
  if (lib.modExpoCrt == nullptr) {
    ADD_FAILURE() << "libhxmodex.so has no OffloadModExpoCrt";
    return -1;
  }
  const Bytes base = k.key->RandomBase();
  Bytes result(k.modulus.size(), 0xAB);
  const int answer = lib.modExpoCrt(base.data(), static_cast<std::uint32_t>(k.modulus.size()), k.crtP.data(),
                                    k.crtQ.data(), k.dP.data(), k.dQ.data(), k.qInv.data(),
                                    static_cast<std::uint32_t>(k.crtP.size()), result.data(), 0);
  if (answer == 1) {
    EXPECT_EQ(result, k.key->PowMod(base, FromLeBytes(k.d).get()));
  } else {
    EXPECT_EQ(result, Bytes(k.modulus.size(), 0xAB)) << "a refused call leaves the result";
  }
  return answer;
}

TEST(HxmodexLibrary, ExportsItsEntryPointsAndNothingElse) {
  hx::testing::TestDaemon daemon;
  LoadedHxmodex lib;
  ASSERT_NE(lib.modExpo, nullptr);
  ASSERT_NE(lib.enable, nullptr);
  ASSERT_NE(lib.enablePublicKey, nullptr);
  ASSERT_NE(lib.modExpoCrt, nullptr);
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
  EXPECT_EQ(names, (std::set<std::string>{"EnableHWAccel", "EnableHWAccelPublicKey", "OffloadModExpo",
                                          "OffloadConfigure", "OffloadBoardState", "OffloadModExpoCrt",
                                          "OffloadModExpoCrtSubmit", "OffloadAsyncWaitFd", "OffloadAsyncFinish",
                                          "OffloadAsyncRelease", "OffloadDhGenerate", "OffloadDhAgree"}));
}

// A key's own CRT numbers: one key request from the first call, for every modulus the
// driver takes, and as many keys as there are (no cache to outgrow).
TEST(HxmodexLibrary, TheKeysOwnCrtNumbersAreOneKeyRequestForEveryModulusUpTo4096Bits) {
  hx::testing::TestDaemon daemon;
  LoadedHxmodex lib;
  for (const int bits : {512, 1024, 2048, 3072, 4096}) {
    const CallKey k = MakeCallKey(SharedRsaKey(bits));
    for (int i = 0; i < 2; ++i) {
      const unsigned long before = daemon.Stats().at(kKeyOps);
      EXPECT_EQ(CallCrt(lib, k), 1) << bits << " bits, call " << i;
      EXPECT_EQ(daemon.Stats().at(kKeyOps) - before, 1u) << bits << " bits, call " << i;
    }
  }
  std::vector<CallKey> keys;
  for (int index = 0; index < 7; ++index) keys.push_back(MakeCallKey(SharedRsaKey(1024, index)));
  const unsigned long before = daemon.Stats().at(kKeyOps);
  for (int round = 0; round < 2; ++round) {
    for (const CallKey& k : keys) EXPECT_EQ(CallCrt(lib, k), 1);
  }
  EXPECT_EQ(daemon.Stats().at(kKeyOps) - before, 2 * keys.size()) << "seven keys in turn, twice";
}

TEST(HxmodexLibrary, TheKeysOwnCrtNumbersObeyTheSwitchAndRefuseWhatTheDriverDoesNot) {
  hx::testing::TestDaemon daemon;
  LoadedHxmodex lib;
  ASSERT_NE(lib.modExpoCrt, nullptr);
  const CallKey k = MakeCallKey(SharedRsaKey(1024));
  EXPECT_EQ(lib.enable(0), 0);
  EXPECT_EQ(CallCrt(lib, k), 0);
  EXPECT_EQ(lib.enable(1), 1);
  EXPECT_EQ(lib.enablePublicKey(0), 0);
  EXPECT_EQ(CallCrt(lib, k), 1) << "the public-key switch is not this call's";
  EXPECT_EQ(lib.enablePublicKey(1), 1);

  const unsigned long before = daemon.Stats().at(kKeyOps);
  Bytes base(600, 1), result(600, 0xAB);
  const Bytes untouched = result;
  const Bytes& p = k.crtP;
  const auto primeBytes = static_cast<std::uint32_t>(p.size());
  EXPECT_EQ(
      lib.modExpoCrt(base.data(), 513, p.data(), p.data(), p.data(), p.data(), p.data(), primeBytes, result.data(), 0),
      0)
      << "a modulus above 4096 bits";
  EXPECT_EQ(
      lib.modExpoCrt(base.data(), 128, p.data(), nullptr, p.data(), p.data(), p.data(), primeBytes, result.data(), 0),
      0)
      << "a number missing";
  EXPECT_EQ(lib.modExpoCrt(base.data(), 128, p.data(), p.data(), p.data(), p.data(), p.data(), 0, result.data(), 0), 0)
      << "empty primes";
  EXPECT_EQ(
      lib.modExpoCrt(base.data(), 0, p.data(), p.data(), p.data(), p.data(), p.data(), primeBytes, result.data(), 0), 0)
      << "no modulus";
  EXPECT_EQ(result, untouched);
  EXPECT_EQ(daemon.Stats().at(kKeyOps), before) << "nothing refused reaches the board";
}

// A finite-field group's p and g as OpenSSL has them, and OpenSSL's g^x and y^x mod p.
struct DhGroup {
  Bn p, g;
  std::size_t bytes;
  Bytes Le(const BIGNUM* value) const { return LeBytes(value, bytes); }
  Bytes PowMod(const BIGNUM* base, const BIGNUM* exponent) const {
    Bn r = NewBn();
    BN_CTX* ctx = BN_CTX_new();
    EXPECT_EQ(BN_mod_exp(r.get(), base, exponent, p.get(), ctx), 1);
    BN_CTX_free(ctx);
    return Le(r.get());
  }
};

DhGroup NamedDhGroup(const char* name) {
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_name(nullptr, "DH", nullptr);
  EVP_PKEY* params = nullptr;
  if (ctx == nullptr || EVP_PKEY_paramgen_init(ctx) != 1 || EVP_PKEY_CTX_set_group_name(ctx, name) != 1 ||
      EVP_PKEY_generate(ctx, &params) != 1) {
    throw std::runtime_error(std::string("no DH group ") + name);
  }
  BIGNUM *p = nullptr, *g = nullptr;
  EVP_PKEY_get_bn_param(params, OSSL_PKEY_PARAM_FFC_P, &p);
  EVP_PKEY_get_bn_param(params, OSSL_PKEY_PARAM_FFC_G, &g);
  EVP_PKEY_free(params);
  EVP_PKEY_CTX_free(ctx);
  DhGroup group{Bn(p), Bn(g), 0};
  group.bytes = static_cast<std::size_t>(BN_num_bytes(group.p.get()));
  return group;
}

// Both ways of choosing x, and the agreement, for each group the driver takes: the
// board's values are OpenSSL's, one key request each.
TEST(HxmodexLibrary, DiffieHellmanGeneratesAndAgreesAsOpenSslComputes) {
  hx::testing::TestDaemon daemon;
  LoadedHxmodex lib;
  ASSERT_NE(lib.dhGenerate, nullptr);
  ASSERT_NE(lib.dhAgree, nullptr);
  std::mt19937_64 random(29);
  for (const char* name : {"ffdhe2048", "ffdhe3072", "ffdhe4096", "modp_1536"}) {
    SCOPED_TRACE(name);
    const DhGroup group = NamedDhGroup(name);
    const auto bytes = static_cast<std::uint32_t>(group.bytes);
    const Bytes p = group.Le(group.p.get()), g = group.Le(group.g.get());

    // The caller's x.
    const Bn x = RandomBits(random, 256);
    const Bytes xLe = group.Le(x.get());
    Bytes y(bytes, 0xAB), xBack(bytes, 0xAB);
    unsigned long before = daemon.Stats().at(kKeyOps);
    ASSERT_EQ(
        lib.dhGenerate(HX_OFFLOAD_DH_VERSION, p.data(), bytes, g.data(), xLe.data(), 0, y.data(), xBack.data(), 0), 1);
    EXPECT_EQ(daemon.Stats().at(kKeyOps) - before, 1u);
    EXPECT_EQ(y, group.PowMod(group.g.get(), x.get()));
    EXPECT_EQ(xBack, xLe);

    // The board's x, of exactly the length asked for.
    Bytes y2(bytes, 0xAB), x2(bytes, 0xAB);
    ASSERT_EQ(lib.dhGenerate(HX_OFFLOAD_DH_VERSION, p.data(), bytes, g.data(), nullptr, 225, y2.data(), x2.data(), 0),
              1);
    const Bn drawn = FromLeBytes(x2);
    EXPECT_EQ(BN_num_bits(drawn.get()), 225);
    EXPECT_EQ(y2, group.PowMod(group.g.get(), drawn.get()));

    // The shared key with a peer's public value.
    const Bn peer = FromLeBytes(group.PowMod(group.g.get(), RandomBits(random, 300).get()));
    const Bytes peerLe = group.Le(peer.get());
    Bytes shared(bytes, 0xAB);
    before = daemon.Stats().at(kKeyOps);
    ASSERT_EQ(lib.dhAgree(HX_OFFLOAD_DH_VERSION, p.data(), bytes, xLe.data(), peerLe.data(), shared.data(), 0), 1);
    EXPECT_EQ(daemon.Stats().at(kKeyOps) - before, 1u);
    EXPECT_EQ(shared, group.PowMod(peer.get(), x.get()));
  }
}

TEST(HxmodexLibrary, DiffieHellmanObeysTheSwitchAndRefusesWhatTheDriverDoesNot) {
  hx::testing::TestDaemon daemon;
  LoadedHxmodex lib;
  ASSERT_NE(lib.dhGenerate, nullptr);
  ASSERT_NE(lib.dhAgree, nullptr);
  const DhGroup group = NamedDhGroup("ffdhe2048");
  const auto bytes = static_cast<std::uint32_t>(group.bytes);
  const Bytes p = group.Le(group.p.get()), g = group.Le(group.g.get());
  Bytes x(600, 0), y(600, 0xAB), shared(600, 0xAB);
  x[0] = 7;
  const Bytes untouched = y;
  const unsigned long before = daemon.Stats().at(kKeyOps);
  auto generate = [&](std::uint32_t version, const std::uint8_t* modulus, std::uint32_t length,
                      const std::uint8_t* user, std::uint32_t randomBits, std::uint8_t* privateOut) {
    return lib.dhGenerate(version, modulus, length, g.data(), user, randomBits, y.data(), privateOut, 0);
  };
  EXPECT_EQ(lib.enable(0), 0);
  EXPECT_EQ(generate(HX_OFFLOAD_DH_VERSION, p.data(), bytes, x.data(), 0, nullptr), 0) << "switched off";
  EXPECT_EQ(lib.dhAgree(HX_OFFLOAD_DH_VERSION, p.data(), bytes, x.data(), g.data(), shared.data(), 0), 0)
      << "switched off";
  EXPECT_EQ(lib.enable(1), 1);
  EXPECT_EQ(generate(HX_OFFLOAD_DH_VERSION + 1, p.data(), bytes, x.data(), 0, nullptr), 0) << "an unknown version";
  EXPECT_EQ(generate(HX_OFFLOAD_DH_VERSION, x.data(), 513, x.data(), 0, nullptr), 0) << "a modulus above 4096 bits";
  EXPECT_EQ(generate(HX_OFFLOAD_DH_VERSION, p.data(), bytes, nullptr, 0, x.data()), 0) << "no way of choosing x";
  EXPECT_EQ(generate(HX_OFFLOAD_DH_VERSION, p.data(), bytes, nullptr, bytes * 8, x.data()), 0) << "x as long as p";
  EXPECT_EQ(generate(HX_OFFLOAD_DH_VERSION, p.data(), bytes, nullptr, 225, nullptr), 0) << "nowhere to put x";
  EXPECT_EQ(lib.dhAgree(HX_OFFLOAD_DH_VERSION, p.data(), 0, x.data(), g.data(), shared.data(), 0), 0) << "no modulus";
  EXPECT_EQ(y, untouched);
  EXPECT_EQ(shared, untouched);
  EXPECT_EQ(daemon.Stats().at(kKeyOps), before) << "nothing refused reaches the board";
}

TEST(HxmodexLibrary, ComputesWhatOpenSslComputes) {
  hx::testing::TestDaemon daemon;
  LoadedHxmodex lib;
  for (const int bits : {512, 1024, 2048}) {
    const CallKey k = MakeCallKey(SharedRsaKey(bits));
    EXPECT_EQ(Call(lib, k, k.e, nullptr), 1) << bits << " public";
    EXPECT_EQ(Call(lib, k, k.d, nullptr), 1) << bits << " private, plain";
    EXPECT_EQ(Call(lib, k, k.d, &k.record), 1) << bits << " private, CRT";
    // Read after the first CRT call, so only the repeated call is measured: it has to cost exactly
    // one key operation.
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
  // Any non-zero argument is meant to switch on, and the answer is 1 rather than the 5 passed in.
  EXPECT_EQ(lib.enable(5), 1);
  EXPECT_EQ(lib.enablePublicKey(0), 0);
  EXPECT_EQ(Call(lib, k, k.e, nullptr), 0);
  EXPECT_EQ(Call(lib, k, k.d, nullptr), 1) << "private exponents ignore the public-key switch";
  EXPECT_EQ(lib.enablePublicKey(1), 1);
  EXPECT_EQ(Call(lib, k, k.e, nullptr), 1);
}

TEST(HxmodexLibrary, LoadsWithoutABoardAndWorksOnceOneIsThere) {
  // The daemon object exists but is not running, so the library loads and is called with nobody to
  // answer. The same loaded library must then succeed right after Start, without a reload or a
  // waiting time.
  hx::testing::TestDaemon daemon({}, /*start=*/false);
  LoadedHxmodex lib;
  const CallKey k = MakeCallKey(SharedRsaKey(1024));
  EXPECT_EQ(Call(lib, k, k.d, &k.record), 0);
  EXPECT_EQ(Call(lib, k, k.e, nullptr), 0);
  daemon.Start();
  EXPECT_EQ(Call(lib, k, k.d, &k.record), 1);
  EXPECT_EQ(Call(lib, k, k.e, nullptr), 1);
}

// With the default call deadline (5 s), a stopped driver costs the call in flight
// its patience: four times the longest answer of its kind seen lately, at least
// 50 ms. Each of these bounds is that patience, from the warm-up's own
// timings (which take in the call's overhead as well), three times over, with room
// for the scheduling of a crowded machine.
class StalledDriver {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr auto kFloor = std::chrono::milliseconds(50);
  static constexpr int kFactor = 4;
  static constexpr auto kSchedulingRoom = std::chrono::milliseconds(150);

  // Times `calls` warm-up calls of the kinds that `call` makes; every one answered.
  void WarmUp(const std::function<int()>& call, int calls = 16) {
    for (int i = 0; i < calls; ++i) {
      const auto [answer, took] = Timed(call);
      ASSERT_EQ(answer, 1) << "warm-up call " << i;
      longest_ = std::max(longest_, took);
    }
  }
  Clock::duration bound() const { return 3 * std::max<Clock::duration>(kFloor, kFactor * longest_) + kSchedulingRoom; }

  static std::pair<int, Clock::duration> Timed(const std::function<int()>& call) {
    const auto start = Clock::now();
    const int answer = call();
    return {answer, Clock::now() - start};
  }
  static long long Ms(Clock::duration d) { return std::chrono::duration_cast<std::chrono::milliseconds>(d).count(); }

 private:
  Clock::duration longest_{0};
};

// The daemon of the stall tests: one board.
const char kStallDaemon[] = R"([[board]]
type = 0x0600
bus = 2
device = 11
)";

// Resumes a paused daemon at the end of a scope, whatever the test did.
class PausedDaemon {
 public:
  explicit PausedDaemon(hx::testing::TestDaemon& daemon) : daemon_(daemon) { daemon_.Pause(); }
  ~PausedDaemon() { Resume(); }
  void Resume() {
    if (paused_) daemon_.Resume();
    paused_ = false;
  }

 private:
  hx::testing::TestDaemon& daemon_;
  bool paused_ = true;
};

// Calls `call` until it reaches the board (answer 1), for at most `within`.
bool ReachesTheBoardAgain(const std::function<int()>& call, std::chrono::milliseconds within) {
  const auto until = StalledDriver::Clock::now() + within;
  while (StalledDriver::Clock::now() < until) {
    if (call() == 1) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

TEST(HxmodexLibrary, AStoppedDriverCostsACallItsPatienceThenTheBoardIsLeftAloneUntilItAnswers) {
  hx::testing::TestDaemon daemon(kStallDaemon);
  LoadedHxmodex lib;
  const CallKey k = MakeCallKey(SharedRsaKey(2048));
  const std::function<int()> crt = [&] { return Call(lib, k, k.d, &k.record); };
  const std::function<int()> publicKey = [&] { return Call(lib, k, k.e, nullptr); };
  const std::function<int()> ownCrt = [&] { return CallCrt(lib, k); };
  StalledDriver stall;
  stall.WarmUp(crt);
  stall.WarmUp(publicKey);
  stall.WarmUp(ownCrt);

  PausedDaemon paused(daemon);
  for (const auto& [name, call] : {std::pair{"the call in flight, with the key's own CRT numbers", ownCrt},
                                   std::pair{"the next call", crt}, std::pair{"a public-key call", publicKey}}) {
    const auto [answer, took] = StalledDriver::Timed(call);
    EXPECT_EQ(answer, 0) << name;
    EXPECT_LT(took, stall.bound()) << name << " took " << StalledDriver::Ms(took) << " ms";
  }
  // The board stays left alone: calls are answered at once, a probe now and then
  // waits its patience.
  const auto until = StalledDriver::Clock::now() + std::chrono::milliseconds(400);
  while (StalledDriver::Clock::now() < until) {
    const auto [answer, took] = StalledDriver::Timed(crt);
    EXPECT_EQ(answer, 0);
    ASSERT_LT(took, stall.bound()) << "a call meanwhile took " << StalledDriver::Ms(took) << " ms";
  }

  paused.Resume();
  EXPECT_TRUE(ReachesTheBoardAgain(publicKey, std::chrono::seconds(3))) << "the board is not asked again";
  const auto before = daemon.Stats().at(kKeyOps);
  EXPECT_EQ(crt(), 1);
  EXPECT_EQ(daemon.Stats().at(kKeyOps), before + 1) << "the private-key call went to the board";
  EXPECT_EQ(ownCrt(), 1);
  EXPECT_EQ(daemon.Stats().at(kKeyOps), before + 2) << "the call with the key's CRT numbers went to the board";
}

// OffloadModExpoCrtSubmit with the key's own CRT numbers, waited for on its descriptor
// (for at most `limit`) and finished; on success the result is checked against
// OpenSSL's. The finish's answer, or -2 when the submit declined, and how long it took.
std::pair<int, StalledDriver::Clock::duration> SubmitCrt(const LoadedHxmodex& lib, const CallKey& k,
                                                         std::chrono::milliseconds limit) {
  const Bytes base = k.key->RandomBase();
  Bytes result(k.modulus.size(), 0xAB);
  const auto start = StalledDriver::Clock::now();
  HxOffloadAsyncCall* call = nullptr;
  if (lib.submit(HX_OFFLOAD_ASYNC_VERSION, base.data(), static_cast<std::uint32_t>(k.modulus.size()), k.crtP.data(),
                 k.crtQ.data(), k.dP.data(), k.dQ.data(), k.qInv.data(), static_cast<std::uint32_t>(k.crtP.size()),
                 &call) != 1)
    return {-2, StalledDriver::Clock::now() - start};
  int answer = lib.finish(call, result.data());
  const auto until = start + limit;
  while (answer == HX_OFFLOAD_ASYNC_PENDING && StalledDriver::Clock::now() < until) {
    pollfd readable{lib.waitFd(call), POLLIN, 0};
    ::poll(&readable, 1, static_cast<int>(StalledDriver::Ms(until - StalledDriver::Clock::now())) + 1);
    answer = lib.finish(call, result.data());
  }
  const auto took = StalledDriver::Clock::now() - start;
  lib.release(call);
  if (answer == 1) {
    EXPECT_EQ(result, k.key->PowMod(base, FromLeBytes(k.d).get()));
  } else {
    EXPECT_EQ(result, Bytes(k.modulus.size(), 0xAB)) << "a call that gave up leaves the result";
  }
  return {answer, took};
}

// A call that does not wait keeps to the switch, the patience and the breaker of one
// that does: its descriptor turns readable at the patience when the driver is
// stopped, and the calls after it are declined at once until the board answers again.
TEST(HxmodexLibrary, ACallThatDoesNotWaitKeepsTheSwitchThePatienceAndTheBreaker) {
  hx::testing::TestDaemon daemon(kStallDaemon);
  LoadedHxmodex lib;
  ASSERT_NE(lib.submit, nullptr);
  const CallKey k = MakeCallKey(SharedRsaKey(2048));
  const std::function<int()> submitted = [&] { return SubmitCrt(lib, k, std::chrono::seconds(5)).first; };
  EXPECT_EQ(lib.enable(0), 0);
  EXPECT_EQ(submitted(), -2) << "declined while the switch is off";
  EXPECT_EQ(lib.enable(1), 1);
  StalledDriver stall;
  stall.WarmUp(submitted);

  PausedDaemon paused(daemon);
  const auto [answer, took] = SubmitCrt(lib, k, std::chrono::seconds(5));
  EXPECT_EQ(answer, 0) << "the call did not give up";
  EXPECT_LT(took, stall.bound()) << "the call waited " << StalledDriver::Ms(took) << " ms";
  const auto [next, nextTook] = SubmitCrt(lib, k, std::chrono::seconds(5));
  EXPECT_EQ(next, -2) << "the breaker did not leave the board alone";
  EXPECT_LT(nextTook, StalledDriver::kFloor);

  paused.Resume();
  EXPECT_TRUE(ReachesTheBoardAgain(submitted, std::chrono::seconds(3))) << "the board is not asked again";
}

// Loaded while its driver is stopped, the library waits for its device no longer than
// the patience of a call not seen before (100 ms), at its load and at its calls.
TEST(HxmodexLibrary, LoadedWhileTheDriverIsStoppedItWaitsItsPatienceNotTheDeadline) {
  hx::testing::TestDaemon daemon(kStallDaemon);
  const CallKey k = MakeCallKey(SharedRsaKey(1024));
  constexpr auto kBound = 3 * std::chrono::milliseconds(100) + StalledDriver::kSchedulingRoom;
  PausedDaemon paused(daemon);
  const auto start = StalledDriver::Clock::now();
  const LoadedHxmodex lib;
  const auto loading = StalledDriver::Clock::now() - start;
  EXPECT_LT(loading, kBound) << "the load took " << StalledDriver::Ms(loading) << " ms";
  const std::function<int()> crt = [&] { return Call(lib, k, k.d, &k.record); };
  for (int i = 0; i < 3; ++i) {
    const auto [answer, took] = StalledDriver::Timed(crt);
    EXPECT_EQ(answer, 0);
    EXPECT_LT(took, kBound) << "call " << i << " took " << StalledDriver::Ms(took) << " ms";
  }
  paused.Resume();
  EXPECT_TRUE(ReachesTheBoardAgain(crt, std::chrono::seconds(3))) << "the device is not opened";
}

TEST(HxmodexLibrary, WhileTheDriverIsStoppedOneCallAtATimeProbesIt) {
  hx::testing::TestDaemon daemon(kStallDaemon);
  LoadedHxmodex lib;
  const CallKey k = MakeCallKey(SharedRsaKey(1024));
  auto crt = [&] { return Call(lib, k, k.d, &k.record); };
  StalledDriver stall;
  stall.WarmUp(crt);

  PausedDaemon paused(daemon);
  EXPECT_EQ(crt(), 0);  // opens the breaker
  // Eight threads call for two seconds; every call that waited (for at least the
  // patience floor, less a margin) is a probe, and no two of them overlap.
  using Interval = std::pair<StalledDriver::Clock::time_point, StalledDriver::Clock::time_point>;
  std::mutex mutex;
  std::vector<Interval> waited;
  std::atomic<int> calls{0}, answered{0};
  const auto until = StalledDriver::Clock::now() + std::chrono::seconds(2);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      while (StalledDriver::Clock::now() < until) {
        const auto start = StalledDriver::Clock::now();
        if (crt() == 1) ++answered;
        const auto end = StalledDriver::Clock::now();
        ++calls;
        if (end - start >= StalledDriver::kFloor * 4 / 5) {
          const std::lock_guard lock(mutex);
          waited.emplace_back(start, end);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(answered, 0);
  std::sort(waited.begin(), waited.end());
  EXPECT_GE(waited.size(), 2u) << "the board is probed while it stalls";
  EXPECT_LT(waited.size(), 20u) << "probes are spaced out";
  for (std::size_t i = 1; i < waited.size(); ++i) {
    EXPECT_GE(waited[i].first, waited[i - 1].second)
        << "call " << i << " waited for the board while another did, "
        << StalledDriver::Ms(waited[i - 1].second - waited[i].first) << " ms of overlap";
  }
  std::cout << "[stall] " << calls << " calls in 2 s, " << waited.size() << " of them probes" << std::endl;

  paused.Resume();
  EXPECT_TRUE(ReachesTheBoardAgain(crt, std::chrono::seconds(3))) << "the board is not asked again";
}

// Before Windows XP a derivation sends thousands of board requests under the
// library's lock: one that meets a stopped driver gives up within its patience, and a
// call of another thread waiting for the lock is answered (in software) soon after.
TEST(HxmodexLibrary, ADerivationThatMeetsAStoppedDriverGivesUpAndFreesTheLock) {
  hx::testing::TestDaemon daemon(kStallDaemon);
  const ScopedEnv win2000("HX_OS_VERSION", "2000");
  LoadedHxmodex lib;
  const CallKey warm = MakeCallKey(SharedRsaKey(2048, 0));
  const CallKey fresh = MakeCallKey(SharedRsaKey(2048, 1));
  StalledDriver stall;
  auto cached = [&] { return Call(lib, warm, warm.d, nullptr); };
  ASSERT_EQ(cached(), 1);  // derives: the math requests' pace
  stall.WarmUp(cached);

  std::pair<int, StalledDriver::Clock::duration> deriving{-1, {}};
  std::thread deriver([&] { deriving = StalledDriver::Timed([&] { return Call(lib, fresh, fresh.d, nullptr); }); });
  // A 2048-bit derivation takes thousands of requests, a tenth of a second at the least.
  std::this_thread::sleep_for(std::chrono::milliseconds(10));
  std::optional<PausedDaemon> paused(std::in_place, daemon);
  const auto pausedAt = StalledDriver::Clock::now();
  const auto [other, otherTook] = StalledDriver::Timed(cached);  // waits for the lock
  deriver.join();
  const auto deriverEnded = StalledDriver::Clock::now() - pausedAt;

  EXPECT_EQ(deriving.first, 0) << "the derivation gave up";
  EXPECT_LT(deriverEnded, stall.bound()) << "the derivation ended " << StalledDriver::Ms(deriverEnded)
                                         << " ms after the driver stopped";
  EXPECT_EQ(other, 0);
  EXPECT_LT(otherTook, stall.bound()) << "the other call took " << StalledDriver::Ms(otherTook) << " ms";

  paused.reset();
  EXPECT_TRUE(ReachesTheBoardAgain(cached, std::chrono::seconds(3))) << "the board is not asked again";
  const auto before = daemon.Stats().at(kKeyOps);
  EXPECT_EQ(Call(lib, fresh, fresh.d, nullptr), 1) << "the key is derived again";
  EXPECT_GT(daemon.Stats().at(kKeyOps) - before, 1000u);
}

TEST(HxmodexLibrary, AFailingBoardGivesFalseAndAnErrorLine) {
  hx::testing::TestDaemon daemon("[[board]]\ntype = 0x0610\nslot = 4\n");
  const ScopedEnv debugToStderr("HX_DEBUG", "1");
  // With this version a private call without a prime record goes through the derivation of the
  // primes, which is where the second injected fault has to strike.
  const ScopedEnv win2000("HX_OS_VERSION", "2000");
  LoadedHxmodex lib;
  const CallKey k = MakeCallKey(SharedRsaKey(512));
  ASSERT_EQ(daemon.Ctl({"inject", "1", "fail-result", "1"}).status, 0);
  EXPECT_EQ(Call(lib, k, k.e, nullptr), 0);
  // The first fault was used up by the public call, so the private call needs one of its own. The
  // last call of the test runs with none left and must succeed, which shows that a failed
  // derivation does not stay behind.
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
    // Each version gets a new daemon and a newly loaded library, so the first private call starts
    // without cached primes.
    hx::testing::TestDaemon daemon;
    const ScopedEnv os("HX_OS_VERSION", version);
    LoadedHxmodex lib;
    const CallKey k = MakeCallKey(SharedRsaKey(1024));
    unsigned long before = daemon.Stats().at(kKeyOps);
    ASSERT_EQ(Call(lib, k, k.d, nullptr), 1) << version;
    // The first call has to cost more than 1000 key operations, which only the derivation
    // explains; the second finds the primes cached and costs one.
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
        if (ModExpo(lib, k, base, k.d, &k.record, result) != 1) ::_exit(2);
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

// A child forked while another thread of its parent holds the library's lock (here
// deriving keys before Windows XP, thousands of board requests each) finds the lock
// free and is answered by the board. Nothing that thread does touches OpenSSL, whose
// locks a child would wait on in the same way: the child's operands and its expected
// result are made before the thread starts.
TEST(HxmodexLibrary, AChildForkedWhileAnotherThreadHoldsTheLibrarysLockIsAnswered) {
  hx::testing::TestDaemon daemon;
  const ScopedEnv win2000("HX_OS_VERSION", "2000");
  LoadedHxmodex lib;
  // More keys than the cache holds, so that each call of the thread derives again.
  std::vector<CallKey> deriving;
  for (int index = 0; index < 7; ++index) deriving.push_back(MakeCallKey(SharedRsaKey(1024, index)));
  std::vector<Bytes> derivingBases;
  for (const CallKey& k : deriving) derivingBases.push_back(k.key->RandomBase());
  const CallKey k = MakeCallKey(SharedRsaKey(1024, 7));
  const Bytes base = k.key->RandomBase();
  const Bytes expected = k.key->PowMod(base, FromLeBytes(k.e).get());

  std::atomic<bool> stop{false};
  std::atomic<int> derived{0};
  std::thread deriver([&] {
    for (std::size_t i = 0; !stop; ++i) {
      const CallKey& d = deriving[i % deriving.size()];
      Bytes result(d.modulus.size());
      ModExpo(lib, d, derivingBases[i % deriving.size()], d.d, nullptr, result);
      ++derived;
    }
  });
  while (derived < 2) std::this_thread::sleep_for(std::chrono::milliseconds(1));

  constexpr int kChildren = 4;
  constexpr auto kChildLimit = std::chrono::seconds(5);
  std::vector<pid_t> children;
  for (int c = 0; c < kChildren; ++c) {
    const pid_t pid = ::fork();
    if (pid == 0) {
      Bytes result(k.modulus.size(), 0);
      if (ModExpo(lib, k, base, k.e, nullptr, result) != 1) ::_exit(2);
      ::_exit(result == expected ? 0 : 1);
    }
    if (pid > 0) children.push_back(pid);
    std::this_thread::sleep_for(std::chrono::milliseconds(7));
  }
  stop = true;
  deriver.join();
  ASSERT_EQ(children.size(), static_cast<std::size_t>(kChildren)) << "fork failed";
  const auto until = std::chrono::steady_clock::now() + kChildLimit;
  for (const pid_t pid : children) {
    int status = 0;
    pid_t ended = 0;
    while ((ended = ::waitpid(pid, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (ended == 0) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      ADD_FAILURE() << "child " << pid << " still in its call " << kChildLimit.count()
                    << " s after it was forked: it waits for a lock its parent's other thread held at the fork";
      continue;
    }
    ASSERT_EQ(ended, pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "child " << pid << ": 1 a wrong result, 2 a refused call";
  }
}

}  // namespace
}  // namespace hx::offload::testing
