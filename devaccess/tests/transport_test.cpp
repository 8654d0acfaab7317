// The client side of the transport against a driver that stalls, answers late or
// goes away: every call but an event wait ends by its deadline, a late answer never
// reaches a later call, closing a handle under calls on other threads is safe, and
// closing it closes every connection it made.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "hx/devaccess/control_codes.hpp"
#include "hx/devaccess/device.hpp"
#include "hx/devaccess/records.hpp"
#include "hx/devaccess/transport.hpp"
#include "hx/devaccess/wire_protocol.hpp"

using namespace hx::devaccess;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

// A driver of the test's own on a socket in a private folder: it opens sessions and
// answers each control request after `delay` with the board count `answer`, unless
// told to stall (no answer at all).
class FakeDriver {
 public:
  // The socket is bound and listening, and HX_DEVICE_DIR is set, before the constructor returns,
  // so a test can open the device on its next line.
  FakeDriver() {
    char pattern[] = "/tmp/hxtransport-XXXXXX";
    dir_ = ::mkdtemp(pattern);
    socket_ = dir_ / "HXD6W2K";
    listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, socket_.c_str());
    ::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(listener_, 64);
    thread_ = std::thread([this] { Accept(); });
    ::setenv("HX_DEVICE_DIR", dir_.c_str(), 1);
  }
  // The order matters. Shutting down the listener wakes the blocked accept, and joining that
  // thread first means no further connection or server thread can be added. Shutting down the
  // connections then ends the blocked receives, so the server threads can be joined.
  ~FakeDriver() {
    stopping_ = true;
    ::shutdown(listener_, SHUT_RDWR);
    thread_.join();
    {
      std::lock_guard lock(mutex_);
      for (int fd : connections_) ::shutdown(fd, SHUT_RDWR);
    }
    // No lock is needed here, because the accept thread, which alone appends to servers_, has
    // already ended.
    for (auto& t : servers_) t.join();
    ::close(listener_);
    std::filesystem::remove_all(dir_);
    ::unsetenv("HX_DEVICE_DIR");
  }

  // These switches are atomic because a test changes them while the server threads read them.
  std::atomic<bool> stallOpen{false};
  std::atomic<bool> stall{false};
  std::atomic<int> delayMs{0};
  std::atomic<std::uint32_t> answer{7};

 private:
  void Accept() {
    while (!stopping_) {
      const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) return;
      std::lock_guard lock(mutex_);
      connections_.push_back(fd);
      servers_.emplace_back([this, fd] { Serve(fd); });
    }
  }
  // Runs on one thread per connection and handles its requests one after another, so a delayed
  // answer also holds up later requests on the same connection.
  void Serve(int fd) {
    wire::Bytes frame;
    while (wire::ReceiveFrame(fd, frame)) {
      wire::Reader r(frame);
      const auto type = r.U32();
      wire::Writer w;
      if (type == wire::kMsgOpen || type == wire::kMsgAttach) {
        // Skipping the reply keeps the connection open, so the client meets silence and not a
        // disconnect.
        if (stallOpen) continue;
        w.U32(0);
        if (type == wire::kMsgOpen) {
          w.U32(0x100);
          w.U64(42);
        }
      } else {
        auto request = wire::DecodeControlRequest(frame);
        // An event wait goes unanswered even when stall is off; the event wait and close tests
        // rely on that.
        if (!request || stall || request->code == IOCTL_HX_WAIT_EVENT) continue;
        const std::uint32_t value = answer;  // taken when the request arrives
        // The sleep follows the read of answer, so a delayed reply keeps the old count even if the
        // test changes answer in the meantime.
        std::this_thread::sleep_for(std::chrono::milliseconds(delayMs.load()));
        wire::ControlReply reply;
        reply.ok = true;
        reply.bytesReturned = 4;
        reply.output.resize(4);
        std::memcpy(reply.output.data(), &value, 4);
        w.Raw(wire::EncodeControlReply(reply, *request));
      }
      if (!wire::SendFrame(fd, w.bytes())) break;
    }
    ::close(fd);
  }

  std::filesystem::path dir_, socket_;
  int listener_ = -1;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
  std::mutex mutex_;
  std::vector<int> connections_;
  std::vector<std::thread> servers_;
};

// The second value is the count on success and the error code on failure, so check the first
// before using it.
std::pair<bool, std::uint32_t> BoardCount(const DeviceHandle& device) {
  std::uint32_t count = 0;
  const bool ok = DeviceIoControl(device, IOCTL_HX_GET_BOARD_COUNT, nullptr, 0, &count, sizeof count);
  return {ok, ok ? count : LastError()};
}

TEST(CallDeadline, TheProcessDefaultComesFromTheEnvironment) {
  const struct {
    // A null value means the variable is unset. Whole numbers from 1 to 3600000 are taken as
    // milliseconds; zero, negatives, a unit suffix or anything larger falls back to 5000.
    const char* value;
    long long ms;
  } cases[] = {{nullptr, 5000}, {"250", 250},         {"1", 1},         {"0", 5000}, {"-3", 5000},
               {"2s", 5000},    {"3600000", 3600000}, {"3600001", 5000}};
  for (const auto& c : cases) {
    if (c.value) {
      ::setenv("HX_CALL_TIMEOUT_MS", c.value, 1);
    } else {
      ::unsetenv("HX_CALL_TIMEOUT_MS");
    }
    EXPECT_EQ(DefaultCallTimeout().count(), c.ms) << (c.value ? c.value : "unset");
  }
  ::unsetenv("HX_CALL_TIMEOUT_MS");
}

TEST(CallDeadline, AStalledDriverFailsTheCallInTimeAndItsLateAnswerIsNeverRead) {
  FakeDriver driver;
  DeviceHandle device = OpenBoardDevice("HXD6W2K");
  ASSERT_TRUE(device.valid());
  // The 200 ms deadline runs out well before the 600 ms answer.
  device.SetTimeout(200ms);

  driver.delayMs = 600;
  driver.answer = 1;
  const auto start = Clock::now();
  auto [ok, error] = BoardCount(device);
  EXPECT_FALSE(ok);
  EXPECT_EQ(error, kErrorTimeout);
  // The limit leaves room for a slow machine yet stays far below the 5000 ms default, so a call
  // that ignored SetTimeout would fail here.
  EXPECT_LT(Clock::now() - start, 1s);

  // The first answer (1) arrives after the call gave up; the next call gets its own.
  driver.delayMs = 0;
  driver.answer = 2;
  // The call gave up at about 200 ms, so another 600 ms takes the test past the moment the late
  // answer is sent.
  std::this_thread::sleep_for(600ms);
  auto [again, count] = BoardCount(device);
  ASSERT_TRUE(again) << count;
  EXPECT_EQ(count, 2u);
}

// The deadline has to come from the environment here, since there is no handle to call SetTimeout
// on until the open succeeds.
TEST(CallDeadline, OpeningADriverThatNeverAnswersFailsInTime) {
  ::setenv("HX_CALL_TIMEOUT_MS", "200", 1);
  FakeDriver driver;
  driver.stallOpen = true;
  const auto start = Clock::now();
  DeviceHandle device = OpenBoardDevice("HXD6W2K");
  ::unsetenv("HX_CALL_TIMEOUT_MS");
  EXPECT_FALSE(device.valid());
  EXPECT_EQ(LastError(), kErrorTimeout);
  EXPECT_LT(Clock::now() - start, 1s);
}

TEST(CallDeadline, AnEventWaitHasNoDeadlineAndEndsWhenTheHandleCloses) {
  FakeDriver driver;
  DeviceHandle device = OpenBoardDevice("HXD6W2K");
  ASSERT_TRUE(device.valid());
  device.SetTimeout(100ms);
  auto wait = std::async(std::launch::async, [&] {
    HxEvent event{};
    return DeviceIoControl(device, IOCTL_HX_WAIT_EVENT, nullptr, 0, &event, sizeof event);
  });
  // 400 ms is four times the handle's deadline, so a wait that obeyed it would already have
  // returned.
  EXPECT_EQ(wait.wait_for(400ms), std::future_status::timeout) << "a wait outlives the call deadline";
  // The fake driver never answers the wait, so closing the handle is what has to wake the blocked
  // call.
  device.Close();
  ASSERT_EQ(wait.wait_for(5s), std::future_status::ready);
  EXPECT_FALSE(wait.get());
}

// The process's open descriptors.
std::size_t OpenDescriptors() {
  std::size_t count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++count;
  return count;
}

TEST(HandleClose, NoDescriptorOutlivesItsHandleWhateverItsCallsMet) {
  struct Case {
    const char* what;
    std::function<void(FakeDriver&)> run;
  };
  const Case cases[] = {
      {"answered calls",
       [](FakeDriver&) {
         DeviceHandle device = OpenBoardDevice("HXD6W2K");
         ASSERT_TRUE(device.valid());
         for (int i = 0; i < 3; ++i) EXPECT_TRUE(BoardCount(device).first);
       }},
      {"calls at once, each on a connection of its own",
       [](FakeDriver& driver) {
         driver.delayMs = 20;
         DeviceHandle device = OpenBoardDevice("HXD6W2K");
         ASSERT_TRUE(device.valid());
         std::vector<std::thread> callers;
         for (int t = 0; t < 4; ++t) callers.emplace_back([&] { EXPECT_TRUE(BoardCount(device).first); });
         for (auto& c : callers) c.join();
       }},
      {"a call past its deadline",
       [](FakeDriver& driver) {
         DeviceHandle device = OpenBoardDevice("HXD6W2K");
         ASSERT_TRUE(device.valid());
         device.SetTimeout(50ms);
         driver.delayMs = 200;
         EXPECT_EQ(BoardCount(device).second, kErrorTimeout);
         driver.delayMs = 0;
         EXPECT_TRUE(BoardCount(device).first);
       }},
      {"an opening the driver never answers",
       [](FakeDriver& driver) {
         driver.stallOpen = true;
         ::setenv("HX_CALL_TIMEOUT_MS", "50", 1);
         DeviceHandle device = OpenBoardDevice("HXD6W2K");
         ::unsetenv("HX_CALL_TIMEOUT_MS");
         EXPECT_FALSE(device.valid());
       }},
      {"an event wait the closing ends",
       [](FakeDriver&) {
         DeviceHandle device = OpenBoardDevice("HXD6W2K");
         ASSERT_TRUE(device.valid());
         std::thread waiter([&] {
           HxEvent event{};
           EXPECT_FALSE(DeviceIoControl(device, IOCTL_HX_WAIT_EVENT, nullptr, 0, &event, sizeof event));
         });
         std::this_thread::sleep_for(20ms);
         device.Close();
         waiter.join();
       }},
  };
  for (const auto& c : cases) {
    FakeDriver driver;
    const std::size_t before = OpenDescriptors();
    c.run(driver);
    // The driver's ends close once it sees the client's go.
    const auto until = Clock::now() + 2s;
    while (OpenDescriptors() != before && Clock::now() < until) std::this_thread::sleep_for(5ms);
    EXPECT_EQ(OpenDescriptors(), before) << c.what;
  }
}

TEST(HandleClose, RacingCallsOnOtherThreadsFailAndNothingIsFreedUnderThem) {
  FakeDriver driver;
  for (int round = 0; round < 20; ++round) {
    DeviceHandle device = OpenBoardDevice("HXD6W2K");
    ASSERT_TRUE(device.valid());
    std::atomic<bool> stop{false};
    std::vector<std::thread> callers;
    for (int t = 0; t < 6; ++t) {
      callers.emplace_back([&, t] {
        while (!stop) {
          // Callers 0 and 3 block in event waits while the other four keep asking for the board
          // count, so the close meets both kinds of call.
          if (t % 3 == 0) {
            HxEvent event{};
            DeviceIoControl(device, IOCTL_HX_WAIT_EVENT, nullptr, 0, &event, sizeof event);
          } else {
            BoardCount(device);
          }
        }
      });
    }
    // The pause grows from 5 to 24 ms over the rounds, moving the close to different points within
    // the calls.
    std::this_thread::sleep_for(std::chrono::milliseconds(5 + round));
    device.Close();
    auto [ok, error] = BoardCount(device);
    EXPECT_FALSE(ok);
    EXPECT_EQ(error, kErrorInvalidHandle);
    // Set after the check above, so the callers also go on using the closed handle for a while.
    stop = true;
    // The callers hold device and stop by reference, so they must end before the round's locals go
    // away.
    for (auto& c : callers) c.join();
  }
}

}  // namespace
