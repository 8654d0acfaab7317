// hxdiag's CryptoAPI throughput test as an operator runs it, `hxdiag capi-throughput
// -n 2000 -t 2`, with the offload registered and switched on (the board computes the
// exponentiations) and switched off (OpenSSL inside the CryptoAPI stand-in does),
// beside OpenSSL's own RSA-1024 PKCS #1 v1.5 encrypt+decrypt pairs on two threads with
// the same key.
//
// Each hxdiag run is one iteration; its time is the time the program measured and
// logged, its rate the one it printed. board_requests_per_pair is the board's
// key-operation counter over the run, per encryption. Everything runs against a
// private hxboardd (one board), registry and key folder.
#include <benchmark/benchmark.h>
#include <openssl/rsa.h>

#include <cstdio>
#include <regex>

#include "capi_test_support.hpp"
#include "test_daemon.hpp"

namespace {

using namespace hx::capi::testing;

constexpr const char* kEncryptions = "2000";
constexpr const char* kThreads = "2";
constexpr std::size_t kBlock = 128;
constexpr std::size_t kMessage = kBlock - 11;

hx::testing::TestDaemon* gDaemon = nullptr;
Pkey gKey;  // the test key hxdiag made, read from its container

hx::testing::RunResult Hxdiag(std::vector<std::string> args) {
  args.insert(args.begin(), hx::testing::ProgramPath("hxdiag").string());
  return hx::testing::Run(args);
}

void HxdiagCapiThroughput(benchmark::State& state, const char* offload) {
  static const std::regex summary(R"((\d+) encryptions in ([0-9.]+) secs \((\d+) encrypt/sec\))");
  double rates = 0;
  double requests = 0;
  for (auto _ : state) {
    const unsigned long before = KeyOps(*gDaemon);
    const auto run = Hxdiag({"capi-throughput", "-n", kEncryptions, "-t", kThreads, "--offload", offload});
    std::smatch m;
    if (run.status != 0 || !std::regex_search(run.output, m, summary)) {
      state.SkipWithError(("hxdiag failed: " + run.output).c_str());
      return;
    }
    state.SetIterationTime(std::stod(m[2]));
    rates += std::stod(m[3]);
    requests += static_cast<double>(KeyOps(*gDaemon) - before) / std::stod(m[1]);
  }
  const double runs = static_cast<double>(state.iterations());
  state.counters["encrypt_per_sec"] = rates / runs;
  state.counters["board_requests_per_pair"] = requests / runs;
}

void BM_HxdiagCapiThroughputOffloadOn(benchmark::State& state) { HxdiagCapiThroughput(state, "on"); }
BENCHMARK(BM_HxdiagCapiThroughputOffloadOn)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_HxdiagCapiThroughputOffloadOff(benchmark::State& state) { HxdiagCapiThroughput(state, "off"); }
BENCHMARK(BM_HxdiagCapiThroughputOffloadOff)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_OpenSslRsa1024EncryptDecrypt(benchmark::State& state) {
  const PkeyCtx encrypt = RsaContext(gKey.get(), true, RSA_PKCS1_PADDING);
  const PkeyCtx decrypt = RsaContext(gKey.get(), false, RSA_PKCS1_PADDING);
  if (!encrypt || !decrypt) {
    state.SkipWithError("OpenSSL RSA context");
    return;
  }
  const Bytes message = PatternBytes(kMessage);
  Bytes block(kBlock), back(kBlock);
  for (auto _ : state) {
    std::size_t blockLength = block.size(), backLength = back.size();
    if (EVP_PKEY_encrypt(encrypt.get(), block.data(), &blockLength, message.data(), message.size()) != 1 ||
        EVP_PKEY_decrypt(decrypt.get(), back.data(), &backLength, block.data(), blockLength) != 1 ||
        backLength != kMessage) {
      state.SkipWithError("OpenSSL cycle failed");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_OpenSslRsa1024EncryptDecrypt)->Threads(2)->UseRealTime();

int Fail(const std::string& what) {
  std::fprintf(stderr, "hxdiag_capi_bench: %s\n", what.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  hx::testing::TestRegistry registry;
  const PrivateDataHome dataHome;
  hx::testing::TestDaemon daemon("[[board]]\ntype = 0x0610\nslot = 4\n");
  gDaemon = &daemon;
  // Registers the offload ("ExpoOffload" stays for the later runs) and makes the test key.
  if (const auto on = Hxdiag({"offload", "on"}); on.status != 0) return Fail("offload on: " + on.output);
  if (const auto warm = Hxdiag({"capi-throughput", "-n", "1"}); warm.status != 0) return Fail(warm.output);
  gKey = ReadKeyFile(dataHome.ContainerFile("HxDiag"));
  if (!gKey) return Fail("no test key in the container HxDiag");
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  gKey.reset();
  return 0;
}
