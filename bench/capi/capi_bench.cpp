// RSA-1024 encrypt+decrypt pairs per second, as the throughput test runs them: 117
// bytes encrypted in place with CryptEncrypt and decrypted with CryptDecrypt.
//
//   Unregistered   no "ExpoOffload" value: OpenSSL computes every exponentiation
//   OffloadOn      "ExpoOffload" = "libhxmodex.so": the board computes them
//   OffloadOff     registered, but EnableHWAccel(0): the library declines each one
//   OpenSsl        OpenSSL's own PKCS #1 v1.5 encrypt+decrypt with the same key
//
// A process reads the registration once, so the unregistered case runs in a child
// process before the registration is written. All of it runs against a private
// hxboardd, registry and key folder.
#include <benchmark/benchmark.h>
#include <openssl/rsa.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <optional>

#include "capi_test_support.hpp"
#include "hx/offload_binding/expo_offload.hpp"
#include "hx/platform/library.hpp"
#include "hx/platform/registry.hpp"

namespace {

using namespace hx::capi;
using namespace hx::capi::testing;
using namespace hx::offload_binding;

constexpr const char* kContainer = "HxDiag";
constexpr DWORD kBits = 1024;
constexpr DWORD kBlock = kBits / 8;
constexpr DWORD kMessage = kBlock - 11;

hx::testing::TestDaemon* gDaemon = nullptr;
const TestKey* gKey = nullptr;
EVP_PKEY* gOpenSslKey = nullptr;  // the container's key, read with OpenSSL
HxEnableHWAccelFn* gEnableHWAccel = nullptr;

void CapiPairs(benchmark::State& state) {
  const Bytes reference = PatternBytes(kBlock);
  Bytes buffer = reference;
  const unsigned long before = state.thread_index() == 0 ? KeyOps(*gDaemon) : 0;
  for (auto _ : state) {
    DWORD length = kMessage;
    if (!CryptEncrypt(gKey->key(), 0, TRUE, 0, buffer.data(), &length, kBlock) ||
        !CryptDecrypt(gKey->key(), 0, TRUE, 0, buffer.data(), &length) || length != kMessage ||
        !std::equal(buffer.begin(), buffer.begin() + kMessage, reference.begin())) {
      state.SkipWithError("a cycle failed");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
  if (state.thread_index() == 0) {
    const auto pairs = static_cast<double>(state.iterations() * state.threads());
    state.counters["board_requests_per_pair"] = static_cast<double>(KeyOps(*gDaemon) - before) / pairs;
  }
}

void BM_CapiRsa1024Unregistered(benchmark::State& state) { CapiPairs(state); }
BENCHMARK(BM_CapiRsa1024Unregistered)->Threads(1)->Threads(2)->UseRealTime();

void BM_CapiRsa1024OffloadOn(benchmark::State& state) {
  if (state.thread_index() == 0) gEnableHWAccel(1);
  CapiPairs(state);
}
BENCHMARK(BM_CapiRsa1024OffloadOn)->Threads(1)->Threads(2)->UseRealTime();

void BM_CapiRsa1024OffloadOff(benchmark::State& state) {
  if (state.thread_index() == 0) gEnableHWAccel(0);
  CapiPairs(state);
  if (state.thread_index() == 0) gEnableHWAccel(1);
}
BENCHMARK(BM_CapiRsa1024OffloadOff)->Threads(1)->Threads(2)->UseRealTime();

void BM_OpenSslRsa1024(benchmark::State& state) {
  const PkeyCtx encrypt = RsaContext(gOpenSslKey, true, RSA_PKCS1_PADDING);
  const PkeyCtx decrypt = RsaContext(gOpenSslKey, false, RSA_PKCS1_PADDING);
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
BENCHMARK(BM_OpenSslRsa1024)->Threads(1)->Threads(2)->UseRealTime();

int Fail(const char* what) {
  std::fprintf(stderr, "capi_bench: %s\n", what);
  return 1;
}

// Runs the benchmarks that `filter` selects with a fresh test key.
int RunWithTestKey(const PrivateDataHome& dataHome, const char* filter) {
  const TestKey key(kContainer, kBits);
  const Pkey openSslKey = ReadKeyFile(dataHome.ContainerFile(kContainer));
  if (!key.ok() || !openSslKey) return Fail("no test key");
  gKey = &key;
  gOpenSslKey = openSslKey.get();
  benchmark::SetBenchmarkFilter(filter);
  benchmark::RunSpecifiedBenchmarks();
  std::fflush(stdout);
  gKey = nullptr;
  gOpenSslKey = nullptr;
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  hx::testing::TestRegistry registry;
  const PrivateDataHome dataHome;
  hx::testing::TestDaemon daemon;
  gDaemon = &daemon;

  std::fflush(stdout);
  const pid_t child = ::fork();
  if (child < 0) return Fail("fork failed");
  if (child == 0) ::_exit(RunWithTestKey(dataHome, "Unregistered"));
  int childStatus = 0;
  ::waitpid(child, &childStatus, 0);
  if (!WIFEXITED(childStatus) || WEXITSTATUS(childStatus) != 0) return Fail("the unregistered run failed");

  if (!hx::platform::RegSetValue(hx::platform::Hive::LocalMachine, kOffloadRegistryKey, kExpoOffloadValueName,
                                 hx::platform::RegValue::String(kHxmodexLibraryName))) {
    return Fail("cannot write the registration");
  }
  if (!ExpoOffload::ForProcess().bound()) return Fail(ExpoOffload::ForProcess().refusal().c_str());
  // The binding's library: the same loaded copy, whose switch the off case turns.
  const std::optional<hx::platform::SuiteLibrary> library = hx::platform::SuiteLibrary::Load(kHxmodexLibraryName);
  if (!library || (gEnableHWAccel = library->Function<HxEnableHWAccelFn>("EnableHWAccel")) == nullptr) {
    return Fail("libhxmodex.so does not load");
  }
  const int status = RunWithTestKey(dataHome, "-Unregistered");
  benchmark::Shutdown();
  return status;
}
