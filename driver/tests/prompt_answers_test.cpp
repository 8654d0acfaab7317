// What must not wait: an answer the daemon has computed reaches its caller at once,
// in a slot (a sleeping caller is woken) and on a socket (the event loop sends it);
// a call on a daemon that stalls ends by its deadline on every path; and a record
// shorter than its control code's layout fails the call with ERROR_INVALID_PARAMETER
// while the daemon goes on serving. Each test fails in seconds, saying which.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "board_calls.hpp"
#include "hx/devaccess/discovery.hpp"
#include "hx/devaccess/futex.hpp"
#include "hx/devaccess/shared_region.hpp"
#include "mapped_region.hpp"
#include "test_daemon.hpp"

using namespace hx::devaccess;
using namespace hx::testref;
using hx::testing::TestDaemon;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
namespace shared = hx::devaccess::shared;

namespace {

// Far longer than any answer takes, far shorter than CTest's limit.
constexpr auto kPatience = 3s;

TEST(PromptAnswers, ACallerSleepingOnItsSlotIsWokenWhenTheAnswerComes) {
  TestDaemon daemon;
  RegionClient client(Socket(daemon, DriverFamily::Main, 0));
  ASSERT_TRUE(client.ready());
  MappedRegion& region = client.region();
  std::uint32_t* state = shared::WordAt(region.Slot(2), shared::kStateOffset);
  for (std::uint32_t round = 1; round <= 3; ++round) {
    SCOPED_TRACE(round);
    // The request goes in while the daemon stands still, so that this thread is
    // asleep on the slot before the answer can come.
    daemon.Pause();
    constexpr std::uint32_t kSleeping = shared::kSlotRequest | shared::kSlotWaiting;
    region.Publish(2, round, wire::EncodeControlRequest(Request(IOCTL_HX_SELF_TEST, kHxResultSize)),
                   shared::kSlotWaiting);
    std::thread resume([&] {
      std::this_thread::sleep_for(200ms);
      daemon.Resume();
    });
    const auto start = Clock::now();
    // One sleep of kPatience: only the daemon's wake-up (or the word already changed)
    // ends it early.
    FutexWait(state, kSleeping, kPatience);
    const auto slept = Clock::now() - start;
    resume.join();
    ASSERT_LT(slept, kPatience - 1s) << "the daemon answered the slot without waking the caller sleeping on it";
    auto reply = region.Answer(2, round, 5s);
    ASSERT_TRUE(reply);
    EXPECT_TRUE(reply->ok);
  }
}

TEST(PromptAnswers, AnAnswerComputedForASocketIsSentAtOnce) {
  TestDaemon daemon;
  RawClient client(Socket(daemon, DriverFamily::Main, 1));
  ASSERT_TRUE(client.Open());
  // Nothing else happens in the daemon: only the worker's answer can wake its loop.
  for (int call = 0; call < 20; ++call) {
    ASSERT_TRUE(client.Send(Request(IOCTL_HX_SELF_TEST, kHxResultSize)));
    wire::Bytes answer;
    ASSERT_EQ(wire::ReceiveFrame(client.fd(), answer, wire::DeadlineIn(kPatience)), wire::Io::Ok)
        << "call " << call << ": the worker's answer was not sent within " << kPatience.count()
        << " s (the event loop was not woken for it)";
    auto reply = wire::DecodeControlReply(answer);
    ASSERT_TRUE(reply);
    EXPECT_TRUE(reply->ok);
  }
}

// A crypto run too large for a slot: it travels on the socket.
struct SocketSizedRun {
  SocketSizedRun() : input(2 * shared::kSlotBytes, 0x5a), output(input.size()) {
    record.mode = HX_CRYPTO_ENCODE | HX_CRYPTO_3DES | HX_CRYPTO_SHA1;
    record.optionWord = 1;
    record.packetCount = 1;
    record.fragmentCount = 1;
    record.input = input.data();
    record.inputLength = static_cast<std::uint32_t>(input.size());
    record.output = output.data();
    record.outputLength = static_cast<std::uint32_t>(output.size());
  }
  bool Send(const DeviceHandle& device) {
    HxResult result{};
    return DeviceIoControl(device, IOCTL_HX_CRYPTO_REQUEST, &record, kHxCryptoRequestSize, &result, sizeof result);
  }
  HxCryptoRequest record{};
  Bytes input, output;
};

// HX_CALL_TIMEOUT_MS for the handles opened while it lives.
class CallTimeout {
 public:
  explicit CallTimeout(const char* ms) { ::setenv("HX_CALL_TIMEOUT_MS", ms, 1); }
  ~CallTimeout() { ::unsetenv("HX_CALL_TIMEOUT_MS"); }
  CallTimeout(const CallTimeout&) = delete;
  CallTimeout& operator=(const CallTimeout&) = delete;
};

TEST(PromptAnswers, EveryCallOnAStalledDaemonEndsByItsDeadline) {
  struct Case {
    const char* what;
    std::function<std::uint32_t()> call;  // the call's error, 0 when it succeeded
  };
  TestDaemon daemon;
  CallTimeout timeout("300");
  DeviceHandle device = OpenLibraryDevice();
  ASSERT_TRUE(device.valid());
  ASSERT_EQ(BoardCount(device), std::make_pair(true, 2u));
  SocketSizedRun run;
  ASSERT_TRUE(run.Send(device)) << LastError();
  const Case cases[] = {
      {"a call through the shared region",
       [&] {
         auto [ok, error] = BoardCount(device);
         return ok ? 0u : error;
       }},
      {"a call on the socket", [&] { return run.Send(device) ? 0u : LastError(); }},
      {"opening a handle", [&] { return OpenLibraryDevice().valid() ? 0u : LastError(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    daemon.Pause();
    const auto start = Clock::now();
    auto call = std::async(std::launch::async, c.call);
    const bool ended = call.wait_for(kPatience) == std::future_status::ready;
    if (!ended) {
      // The call would wait for ever otherwise: its handle and its driver end under it.
      device.Close();
      daemon.Kill();
      ADD_FAILURE() << "the call has no deadline: still waiting " << kPatience.count() << " s into a 300 ms timeout";
      call.get();
      return;
    }
    const auto took = Clock::now() - start;
    EXPECT_EQ(call.get(), kErrorTimeout);
    EXPECT_GE(took, 250ms) << "it gave up before its deadline";
    daemon.Resume();
    ASSERT_EQ(BoardCount(device), std::make_pair(true, 2u)) << "the handle serves again after the stall";
  }
}

TEST(PromptAnswers, ARecordShorterThanItsLayoutFailsWithInvalidParameter) {
  struct Case {
    const char* what;
    std::uint32_t code;
    std::uint32_t size;  // the layout's size
  };
  const Case cases[] = {
      {"key request", IOCTL_HX_KEY_REQUEST, kHxKeyRequestSize},
      {"math request", IOCTL_HX_MATH_REQUEST, kHxMathRequestSize},
      {"random numbers", IOCTL_HX_RNG_GENERATE, kHxRngRequestSize},
      {"crypto run", IOCTL_HX_CRYPTO_REQUEST, kHxCryptoRequestSize},
      {"packet", IOCTL_HX_PACKET_REQUEST, kHxPacketRequestSize},
      {"packet set-up", IOCTL_HX_PACKET_SETUP, kHxPacketSetupSize},
  };
  TestDaemon daemon;
  DeviceHandle device = OpenLibraryDevice();
  ASSERT_TRUE(device.valid());
  RawClient socket(Socket(daemon, DriverFamily::Main, 0));
  ASSERT_TRUE(socket.Open());
  for (const Case& c : cases) {
    for (const std::uint32_t size : {c.size - 1, c.size / 2, 0u}) {
      SCOPED_TRACE(std::string(c.what) + ", " + std::to_string(size) + " of " + std::to_string(c.size) + " bytes");
      // Through a handle (its shared region), and on a socket as it travels.
      Bytes record(size, 0);
      HxResult result{};
      EXPECT_FALSE(DeviceIoControl(device, c.code, size ? record.data() : nullptr, size, &result, sizeof result));
      EXPECT_EQ(LastError(), kErrorInvalidParameter);
      wire::ControlRequest request = Request(c.code, kHxResultSize);
      request.record = record;
      auto reply = socket.Call(request);
      ASSERT_TRUE(reply) << "the daemon closed the socket or died instead of failing the call";
      EXPECT_FALSE(reply->ok);
      EXPECT_EQ(reply->error, kErrorInvalidParameter);
    }
  }
  EXPECT_EQ(BoardCount(device), std::make_pair(true, 2u)) << "the daemon serves on";
}

}  // namespace
