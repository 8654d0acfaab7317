// RSA-2048 private operations per second through libhxmodex (Windows XP path, key
// in the cache) next to OpenSSL's own private operation, in one and two threads; the
// same for RSA-2048 and RSA-4096 with the key's own CRT numbers (OffloadModExpoCrt);
// and the first private operation before Windows XP (the derivation and the key
// request) of five 1024-bit and five 2048-bit keys, with its time and its number of
// board requests (each key's, and the median of the five), next to the time of 300 of OpenSSL's own
// RSA-2048 private operations and to the derivation alone with a board that costs
// no driver call (the daemon's math engine in this process). Runs against a private
// hxboardd.
#include <benchmark/benchmark.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "bn_reference.hpp"
#include "crt_params.hpp"
#include "hx/engines/math_engine.hpp"
#include "hx/offload/hxmodex.h"
#include "hx/platform/library.hpp"
#include "library_board.hpp"
#include "offload_engine.hpp"
#include "offload_limits.hpp"
#include "rsa_test_keys.hpp"
#include "test_daemon.hpp"

namespace {

using hx::offload::testing::LeBytes;
using hx::offload::testing::RsaTestKey;
using hx::offload::testing::SharedRsaKey;
using Bytes = std::vector<std::uint8_t>;

constexpr std::size_t kKeyOps = 4;  // the daemon's key-operation counter

hx::testing::TestDaemon* gDaemon = nullptr;
HxOffloadModExpoFn* gModExpo = nullptr;
HxOffloadModExpoCrtFn* gModExpoCrt = nullptr;  // null in a library without it

// A key as the provider hands it over: d and n little-endian, the primes in a record.
struct ProviderKey {
  explicit ProviderKey(const RsaTestKey& k)
      : key(k),
        modulus(k.Modulus()),
        d(k.Exponent(k.dLambda.get())),
        p(LeBytes(k.p.get(), k.modulusBytes / 2)),
        q(LeBytes(k.q.get(), k.modulusBytes / 2)),
        record{HX_OFFLOAD_PRIVATE_KEY_VERSION, static_cast<std::uint32_t>(p.size()),
               static_cast<std::uint32_t>(q.size()), p.data(), q.data()},
        base(k.RandomBase()) {}

  int Offload(HxOffloadModExpoFn* modExpo, Bytes& result) const {
    return modExpo(base.data(), d.data(), static_cast<std::uint32_t>(d.size()), modulus.data(),
                   static_cast<std::uint32_t>(modulus.size()), result.data(), &record, 0);
  }

  const RsaTestKey& key;
  Bytes modulus, d, p, q;
  HxOffloadPrivateKey record;
  Bytes base;
};

const ProviderKey& Key2048() {
  static const ProviderKey key(SharedRsaKey(2048));
  return key;
}

unsigned long BoardKeyOps() { return gDaemon->Stats().at(kKeyOps); }

// The keys of the derivation benchmarks: each benchmark's repetitions of a size take
// the same five keys, in the same order.
const RsaTestKey& NextDerivationKey(std::map<int, int>& repetitions, int bits) {
  constexpr int kFirstDerivationKey = 100;  // clear of the keys other benchmarks take
  return SharedRsaKey(bits, kFirstDerivationKey + repetitions[bits]++);
}

void BM_HxmodexRsa2048Private(benchmark::State& state) {
  const ProviderKey& k = Key2048();
  Bytes result(k.modulus.size());
  for (auto _ : state) {
    if (k.Offload(gModExpo, result) != 1) {
      state.SkipWithError("OffloadModExpo returned FALSE");
      break;
    }
    benchmark::DoNotOptimize(result.data());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_HxmodexRsa2048Private)->Threads(1)->Threads(2)->UseRealTime();

// A key's own CRT numbers as OffloadModExpoCrt takes them, each of the longer prime's
// length.
struct OwnCrtKey {
  explicit OwnCrtKey(const RsaTestKey& k)
      : key(k),
        primeBytes(static_cast<std::size_t>(std::max(BN_num_bytes(k.p.get()), BN_num_bytes(k.q.get())))),
        p(LeBytes(k.p.get(), primeBytes)),
        q(LeBytes(k.q.get(), primeBytes)),
        dP(Number(OSSL_PKEY_PARAM_RSA_EXPONENT1)),
        dQ(Number(OSSL_PKEY_PARAM_RSA_EXPONENT2)),
        qInv(Number(OSSL_PKEY_PARAM_RSA_COEFFICIENT1)),
        base(k.RandomBase()) {}

  int Offload(HxOffloadModExpoCrtFn* modExpoCrt, Bytes& result) const {
    return modExpoCrt(base.data(), static_cast<std::uint32_t>(key.modulusBytes), p.data(), q.data(), dP.data(),
                      dQ.data(), qInv.data(), static_cast<std::uint32_t>(primeBytes), result.data(), 0);
  }

  const RsaTestKey& key;
  std::size_t primeBytes;
  Bytes p, q, dP, dQ, qInv;
  Bytes base;

 private:
  Bytes Number(const char* name) const {
    BIGNUM* value = nullptr;
    EVP_PKEY_get_bn_param(key.pkey.get(), name, &value);
    Bytes bytes = LeBytes(value, primeBytes);
    BN_clear_free(value);
    return bytes;
  }
};

const OwnCrtKey& OwnCrtKeyOf(int bits) {
  static std::map<int, OwnCrtKey> keys;
  auto found = keys.find(bits);
  if (found == keys.end()) found = keys.emplace(bits, OwnCrtKey(SharedRsaKey(bits))).first;
  return found->second;
}

// A private operation with the key's own CRT numbers: one key request, nothing derived
// or cached, for 2048 and 4096 bits; beside OpenSSL's own below.
void BM_HxmodexOwnCrtPrivate(benchmark::State& state) {
  if (gModExpoCrt == nullptr) {
    state.SkipWithError("libhxmodex.so has no OffloadModExpoCrt");
    return;
  }
  const OwnCrtKey& k = OwnCrtKeyOf(static_cast<int>(state.range(0)));
  Bytes result(k.key.modulusBytes);
  for (auto _ : state) {
    if (k.Offload(gModExpoCrt, result) != 1) {
      state.SkipWithError("OffloadModExpoCrt returned FALSE");
      break;
    }
    benchmark::DoNotOptimize(result.data());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_HxmodexOwnCrtPrivate)->Arg(2048)->Arg(4096)->Threads(1)->Threads(2)->UseRealTime();

// `operations` of OpenSSL's own RSA private operation on `key` per iteration.
void OpenSslRsaPrivate(benchmark::State& state, const RsaTestKey& key, int operations) {
  const Bytes base = key.RandomBase();
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(key.pkey.get(), nullptr);
  if (ctx == nullptr || EVP_PKEY_decrypt_init(ctx) <= 0 || EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_NO_PADDING) <= 0) {
    state.SkipWithError("OpenSSL RSA context");
    EVP_PKEY_CTX_free(ctx);
    return;
  }
  Bytes input(base.rbegin(), base.rend());  // OpenSSL takes big-endian bytes
  Bytes output(key.modulusBytes);
  for (auto _ : state) {
    for (int i = 0; i < operations; ++i) {
      std::size_t length = output.size();
      if (EVP_PKEY_decrypt(ctx, output.data(), &length, input.data(), input.size()) <= 0) {
        state.SkipWithError("EVP_PKEY_decrypt failed");
        break;
      }
    }
    benchmark::DoNotOptimize(output.data());
  }
  state.SetItemsProcessed(state.iterations() * operations);
  EVP_PKEY_CTX_free(ctx);
}

void BM_OpenSslRsa2048Private(benchmark::State& state) { OpenSslRsaPrivate(state, Key2048().key, 1); }
BENCHMARK(BM_OpenSslRsa2048Private)->Threads(1)->Threads(2)->UseRealTime();

void BM_OpenSslRsaPrivate(benchmark::State& state) {
  OpenSslRsaPrivate(state, SharedRsaKey(static_cast<int>(state.range(0))), 1);
}
BENCHMARK(BM_OpenSslRsaPrivate)->Arg(2048)->Arg(4096)->Threads(1)->Threads(2)->UseRealTime();

// What the first private operation before Windows XP may cost.
void BM_OpenSsl300Rsa2048Private(benchmark::State& state) { OpenSslRsaPrivate(state, Key2048().key, 300); }
BENCHMARK(BM_OpenSsl300Rsa2048Private)
    ->Iterations(1)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMillisecond);

// One derivation of a benchmark, set up before its timing starts: `run` is timed,
// `requests` (the board requests it made) is asked after.
struct Derivation {
  std::function<bool()> run;
  std::function<unsigned long()> requests;
};

// Times one derivation per iteration, each on the next key of the benchmark's size:
// how many passes the factoring needs depends on the powers of two in e x d - 1,
// p - 1 and q - 1, so the median of the five repetitions tells. Each key's line is
// printed too: the medians of time and of requests need not come from the same key.
template <typename Prepare>
void TimeDerivations(benchmark::State& state, std::map<int, int>& repetitions, Prepare prepare) {
  double derivationRequests = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const ProviderKey key(NextDerivationKey(repetitions, static_cast<int>(state.range(0))));
    const Derivation derivation = prepare(key);
    state.ResumeTiming();
    const bool derived = derivation.run();
    state.PauseTiming();
    if (!derived) {
      state.SkipWithError("the derivation failed");
      break;
    }
    derivationRequests += static_cast<double>(derivation.requests());
    state.ResumeTiming();
  }
  state.counters["board_requests"] = benchmark::Counter(derivationRequests, benchmark::Counter::kAvgIterations);
}

// The first private operation with a key before Windows XP: the derivation (the
// Fermat test, the factoring passes, pinv) and then the one key request.
void BM_FirstPrivateOperationBeforeXp(benchmark::State& state) {
  static std::map<int, int> repetitions;
  TimeDerivations(state, repetitions, [](const ProviderKey& key) {
    auto engine = std::make_shared<hx::offload::OffloadEngine>(std::make_unique<hx::offload::LibraryBoardSource>(),
                                                               false, [](std::string_view) {});
    auto result = std::make_shared<Bytes>(key.modulus.size());
    const unsigned long before = BoardKeyOps();
    return Derivation{[engine, result, &key] {
                        return engine->OffloadModExpo(key.base.data(), key.d.data(),
                                                      static_cast<std::uint32_t>(key.d.size()), key.modulus.data(),
                                                      static_cast<std::uint32_t>(key.modulus.size()), result->data(),
                                                      nullptr) == 1;
                      },
                      [before] { return BoardKeyOps() - before - 1; }};  // all but the key request
  });
}
BENCHMARK(BM_FirstPrivateOperationBeforeXp)
    ->Arg(1024)
    ->Arg(2048)
    ->Iterations(1)
    ->Repetitions(5)
    ->ReportAggregatesOnly(false)
    ->Unit(benchmark::kMillisecond);

// The board without its driver: each math request runs the daemon's own math engine
// in this process, so what the derivation then costs is the boards' computation alone.
class EngineMathDevice final : public hx::offload::MathDevice {
 public:
  bool SubmitMath(hx::offload::HxMathRequest& request, hx::offload::HxResult& reply) override {
    ++requests;
    auto view = [](const hx::devaccess::HxNumber& number) {
      return hx::engines::ByteView(static_cast<const std::uint8_t*>(number.data), (number.bits + 7) / 8);
    };
    const auto value = hx::engines::RunMathOperation(
        request.operation, {view(request.w), view(request.x), view(request.y), view(request.z)});
    reply = {};
    const std::size_t capacity = request.result.bits / 8;
    if (!value || value->size() > capacity) {
      reply.result = 1;
      return true;
    }
    auto* out = static_cast<std::uint8_t*>(request.result.data);
    std::fill(std::copy(value->begin(), value->end(), out), out + capacity, std::uint8_t{0});
    return true;
  }
  unsigned long requests = 0;
};

void BM_DerivationBeforeXpWithoutDriver(benchmark::State& state) {
  static std::map<int, int> repetitions;
  TimeDerivations(state, repetitions, [](const ProviderKey& key) {
    auto crt = std::make_shared<hx::offload::CrtState>(false, [](std::string_view) {});
    auto device = std::make_shared<EngineMathDevice>();
    return Derivation{[crt, device, &key] {
                        hx::devaccess::HxKeyRequest request{};
                        hx::offload::CrtOperands operands{};
                        return hx::offload::GetCrtParams(*crt, *device, request, operands, key.d, key.modulus,
                                                         hx::offload::kPublicExponent65537,
                                                         nullptr) == hx::offload::kCrtUseCrt;
                      },
                      [device] { return device->requests; }};
  });
}
BENCHMARK(BM_DerivationBeforeXpWithoutDriver)
    ->Arg(2048)
    ->Iterations(1)
    ->Repetitions(5)
    ->ReportAggregatesOnly(false)
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  hx::testing::TestDaemon daemon;  // HX_DEVICE_DIR is set before the library loads
  gDaemon = &daemon;
  std::string error;
  std::optional<hx::platform::SuiteLibrary> library = hx::platform::SuiteLibrary::Load("libhxmodex.so", &error);
  if (!library) {
    std::fprintf(stderr, "hxmodex_bench: libhxmodex.so does not load: %s\n", error.c_str());
    return 1;
  }
  gModExpo = library->Function<HxOffloadModExpoFn>("OffloadModExpo");
  gModExpoCrt = library->Function<HxOffloadModExpoCrtFn>("OffloadModExpoCrt");
  OwnCrtKeyOf(2048);  // the keys are made before any benchmark's timing (and its threads)
  OwnCrtKeyOf(4096);
  Bytes warm(Key2048().modulus.size());
  if (Key2048().Offload(gModExpo, warm) != 1) {  // puts the key into the cache
    std::fprintf(stderr, "hxmodex_bench: OffloadModExpo fails\n");
    return 1;
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
