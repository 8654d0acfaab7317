// hxboardd's request round trip beside a bare Unix-socket ping-pong, a 2048-bit
// modular multiplication through the daemon beside OpenSSL's own, RSA-2048 CRT key
// requests through the daemon beside OpenSSL's own private operation, and RSA-2048
// public-exponent (65537) key requests beside OpenSSL's own public operation. The CRT
// key requests run with 1, 2, 8 and 100 clients (each thread its own handle, so its
// own driver session): more clients than cores must not lower the rate.
//   bench_hxboardd [--benchmark_filter=...]   (starts its own hxboardd)
#include <benchmark/benchmark.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "daemon_probe.hpp"
#include "driver_client.hpp"
#include "hx/devaccess/discovery.hpp"
#include "ossl_reference.hpp"
#include "test_daemon.hpp"

using namespace hx::devaccess;
using namespace hx::testref;

namespace {

hx::testing::TestDaemon& Daemon() {
  static hx::testing::TestDaemon daemon;
  return daemon;
}

// Times each round trip; the median goes into the "median_us" counter (a loaded
// machine's stalls move the mean, not the median).
class RoundTrips {
 public:
  explicit RoundTrips(benchmark::State& state) : state_(state) { samples_.reserve(1 << 20); }
  ~RoundTrips() {
    if (samples_.empty()) return;
    auto middle = samples_.begin() + static_cast<std::ptrdiff_t>(samples_.size() / 2);
    std::nth_element(samples_.begin(), middle, samples_.end());
    state_.counters["median_us"] = *middle;
  }
  template <typename Call>
  bool Time(Call call) {
    const auto start = std::chrono::steady_clock::now();
    const bool ok = call();
    samples_.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
    return ok;
  }

 private:
  benchmark::State& state_;
  std::vector<double> samples_;
};

void BM_DaemonRoundTripGetBoardCount(benchmark::State& state) {
  Daemon();
  static DeviceHandle device = OpenLibraryDevice();
  std::uint32_t count = 0;
  RoundTrips trips(state);
  for (auto _ : state) {
    if (!trips.Time(
            [&] { return DeviceIoControl(device, IOCTL_HX_GET_BOARD_COUNT, nullptr, 0, &count, sizeof count); })) {
      state.SkipWithError(("the call failed, error " + std::to_string(LastError())).c_str());
      break;
    }
  }
}
BENCHMARK(BM_DaemonRoundTripGetBoardCount);

// The same request on a session without a shared region: the socket path.
void BM_DaemonRoundTripGetBoardCountOnTheSocket(benchmark::State& state) {
  Daemon();
  static RawClient client(Socket(Daemon(), DriverFamily::Main, 0));
  static const bool opened = client.Open();
  const wire::ControlRequest request = Request(IOCTL_HX_GET_BOARD_COUNT, 4);
  RoundTrips trips(state);
  for (auto _ : state) {
    if (!opened || !trips.Time([&] {
          auto reply = client.Call(request);
          return reply && reply->ok;
        })) {
      state.SkipWithError("the call failed");
      break;
    }
  }
}
BENCHMARK(BM_DaemonRoundTripGetBoardCountOnTheSocket);

// The floor under any request: one small message each way over a Unix stream socket.
void BM_BareUnixSocketPingPong(benchmark::State& state) {
  hx::testing::TempDir dir;
  const std::string path = (dir.path() / "echo").string();
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strcpy(addr.sun_path, path.c_str());
  int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  ::listen(listener, 1);
  std::thread echo([listener] {
    int fd = ::accept(listener, nullptr, nullptr);
    char buffer[64];
    ssize_t n;
    while ((n = ::recv(fd, buffer, sizeof buffer, 0)) > 0) ::send(fd, buffer, static_cast<std::size_t>(n), 0);
    ::close(fd);
  });
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  char message[40] = {1};
  {
    RoundTrips trips(state);
    for (auto _ : state) {
      trips.Time([&] {
        ::send(fd, message, sizeof message, 0);
        std::size_t got = 0;
        while (got < sizeof message) got += static_cast<std::size_t>(::recv(fd, message, sizeof message - got, 0));
        return true;
      });
    }
  }
  ::close(fd);
  echo.join();
  ::close(listener);
}
BENCHMARK(BM_BareUnixSocketPingPong);

// One 2048-bit modular multiplication on the board, as the offload library's
// derivation sends them by the ten thousand, beside what OpenSSL alone takes for it
// (Montgomery's method on a prepared modulus: the least any board request can cost).
struct ModMulOperands {
  Bn n = RandomBn(2048), a = RandomBn(2040), b = RandomBn(2040);
  ModMulOperands() { BN_set_bit(n.get(), 0); }
};

const ModMulOperands& MulOperands() {
  static const ModMulOperands operands;
  return operands;
}

void BM_DaemonRoundTripModMul2048(benchmark::State& state) {
  Daemon();
  static DeviceHandle device = OpenLibraryDevice();
  const ModMulOperands& k = MulOperands();
  Operand n = Operand::In(LeFromBn(k.n.get())), a = Operand::In(LeFromBn(k.a.get())),
          b = Operand::In(LeFromBn(k.b.get())), out = Operand::Out(2048);
  RoundTrips trips(state);
  for (auto _ : state) {
    // The product, and so the length written back into `out`, is the same every time.
    if (!trips.Time([&] { return MathCall(device, HX_MATH_MOD_MUL, n, a, b, out); })) {
      state.SkipWithError("the math request failed");
      break;
    }
  }
}
BENCHMARK(BM_DaemonRoundTripModMul2048);

void BM_OpenSslModMul2048(benchmark::State& state) {
  const ModMulOperands& k = MulOperands();
  const std::unique_ptr<BN_CTX, decltype(&BN_CTX_free)> ctx(BN_CTX_new(), BN_CTX_free);
  const std::unique_ptr<BN_MONT_CTX, decltype(&BN_MONT_CTX_free)> mont(BN_MONT_CTX_new(), BN_MONT_CTX_free);
  if (!ctx || !mont || BN_MONT_CTX_set(mont.get(), k.n.get(), ctx.get()) != 1) {
    state.SkipWithError("OpenSSL Montgomery context");
    return;
  }
  Bn c(BN_new());
  RoundTrips trips(state);
  for (auto _ : state) {
    trips.Time([&] {
      return BN_mod_mul_montgomery(c.get(), k.a.get(), k.b.get(), mont.get(), ctx.get()) == 1 &&
             BN_to_montgomery(c.get(), c.get(), mont.get(), ctx.get()) == 1;
    });
  }
}
BENCHMARK(BM_OpenSslModMul2048);

struct RsaKey {
  Pkey key = GenerateKey("RSA", 2048);
  Bytes n, e, p, q, dp, dq, pinv, input;
  RsaKey() {
    n = LeFromBn(GetBn(key.get(), OSSL_PKEY_PARAM_RSA_N).get());
    e = LeFromBn(GetBn(key.get(), OSSL_PKEY_PARAM_RSA_E).get());
    Bn bp = GetBn(key.get(), OSSL_PKEY_PARAM_RSA_FACTOR1), bq = GetBn(key.get(), OSSL_PKEY_PARAM_RSA_FACTOR2);
    BN_CTX* ctx = BN_CTX_new();
    Bn inv(BN_mod_inverse(nullptr, bp.get(), bq.get(), ctx));
    BN_CTX_free(ctx);
    p = LeFromBn(bp.get());
    q = LeFromBn(bq.get());
    dp = LeFromBn(GetBn(key.get(), OSSL_PKEY_PARAM_RSA_EXPONENT1).get());
    dq = LeFromBn(GetBn(key.get(), OSSL_PKEY_PARAM_RSA_EXPONENT2).get());
    pinv = LeFromBn(inv.get());
    input = LeFromBn(RandomBn(2040).get());
  }
};

RsaKey& Key() {
  static RsaKey key;
  return key;
}

void BM_DaemonRsa2048CrtKeyRequest(benchmark::State& state) {
  Daemon();
  DeviceHandle device = OpenLibraryDevice();
  RsaKey& k = Key();
  Operand out = Operand::Out(2048), in = Operand::In(k.input, 2048), p = Operand::In(k.p), q = Operand::In(k.q),
          dp = Operand::In(k.dp), dq = Operand::In(k.dq), pinv = Operand::In(k.pinv);
  for (auto _ : state) {
    HxKeyRequest request = RsaModExpCrtRequest(out, in, p, q, dp, dq, pinv);
    auto sent = SendKeyRequest(device, request);
    if (!sent.called || sent.result.result != kResultOk) state.SkipWithError("key request failed");
  }
  state.counters["ops/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_DaemonRsa2048CrtKeyRequest)->Threads(1)->Threads(2)->Threads(8)->Threads(100)->UseRealTime();

// OpenSSL's own RSA-2048 operation with no padding on the key's input: the private
// one (decryption) or the public one (encryption, what RSA_public_encrypt and a
// verification do).
class OpenSslRawRsa {
 public:
  explicit OpenSslRawRsa(bool publicOperation)
      : public_(publicOperation),
        ctx_(EVP_PKEY_CTX_new(Key().key.get(), nullptr), EVP_PKEY_CTX_free),
        in_(256),
        out_(256) {
    if (public_) {
      EVP_PKEY_encrypt_init(ctx_.get());
    } else {
      EVP_PKEY_decrypt_init(ctx_.get());
    }
    EVP_PKEY_CTX_set_rsa_padding(ctx_.get(), RSA_NO_PADDING);
    Bn bn = BnFromLe(Key().input);
    BN_bn2binpad(bn.get(), in_.data(), 256);
  }
  bool Run() {
    std::size_t outLen = out_.size();
    return (public_ ? EVP_PKEY_encrypt(ctx_.get(), out_.data(), &outLen, in_.data(), in_.size())
                    : EVP_PKEY_decrypt(ctx_.get(), out_.data(), &outLen, in_.data(), in_.size())) == 1;
  }

 private:
  bool public_;
  std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx_;
  Bytes in_, out_;
};

void BM_OpenSslRsa2048Private(benchmark::State& state) {
  OpenSslRawRsa rsa(false);
  for (auto _ : state) {
    if (!rsa.Run()) state.SkipWithError("decrypt failed");
  }
  state.counters["ops/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_OpenSslRsa2048Private)->Threads(1)->Threads(2)->UseRealTime();

// The public operation, as a verification sends it: input^65537 mod n.
void BM_DaemonRsa2048PublicKeyRequest(benchmark::State& state) {
  Daemon();
  static DeviceHandle device = OpenLibraryDevice();
  RsaKey& k = Key();
  Operand out = Operand::Out(2048), in = Operand::In(k.input, 2048), n = Operand::In(k.n, 2048), e = Operand::In(k.e);
  RoundTrips trips(state);
  for (auto _ : state) {
    HxKeyRequest request = RsaModExpRequest(out, in, n, e);
    if (!trips.Time([&] {
          auto sent = SendKeyRequest(device, request);
          return sent.called && sent.result.result == kResultOk;
        })) {
      state.SkipWithError("key request failed");
      break;
    }
  }
}
BENCHMARK(BM_DaemonRsa2048PublicKeyRequest);

void BM_OpenSslRsa2048Public(benchmark::State& state) {
  OpenSslRawRsa rsa(true);
  RoundTrips trips(state);
  for (auto _ : state) {
    if (!trips.Time([&] { return rsa.Run(); })) {
      state.SkipWithError("encrypt failed");
      break;
    }
  }
}
BENCHMARK(BM_OpenSslRsa2048Public);

}  // namespace

BENCHMARK_MAIN();
