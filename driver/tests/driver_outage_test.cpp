// Clients of a driver that stops answering, restarts or comes late: calls end by their
// deadline, handles come back by themselves, hxboardctl says what is wrong.
#include <gtest/gtest.h>

#include <signal.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>
#include <vector>

#include "hx/devaccess/control_codes.hpp"
#include "hx/devaccess/device.hpp"
#include "hx/devaccess/discovery.hpp"
#include "test_daemon.hpp"

using namespace hx::devaccess;
using hx::testing::TestDaemon;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

// Checks how client calls behave while the driver is paused, killed or restarted, using the board
// count as the smallest request that needs an answer. BoardCount returns the count on success and
// the last error on failure, so its second value has to be read together with the first. The tests
// keep one handle through the whole outage and expect it to work again without being reopened.
std::pair<bool, std::uint32_t> BoardCount(const DeviceHandle& device) {
  std::uint32_t count = 0;
  const bool ok = DeviceIoControl(device, IOCTL_HX_GET_BOARD_COUNT, nullptr, 0, &count, sizeof count);
  return {ok, ok ? count : LastError()};
}

// Resumes a stopped daemon however the test ends.
struct Resume {
  int pid;
  ~Resume() { ::kill(pid, SIGCONT); }
};

TEST(DriverOutage, AStoppedDriverCostsEachCallItsDeadlineAndServesOnceResumed) {
  ::setenv("HX_CALL_TIMEOUT_MS", "400", 1);
  TestDaemon daemon;
  DeviceHandle device = OpenLibraryDevice();
  ASSERT_TRUE(BoardCount(device).first);

  daemon.Pause();
  // Declared after the daemon and so destroyed before it, which means a test that ends early
  // resumes the process before TestDaemon cleans up.
  Resume resume{daemon.pid()};
  auto start = Clock::now();
  auto [ok, error] = BoardCount(device);
  EXPECT_FALSE(ok);
  EXPECT_EQ(error, kErrorTimeout);
  // The 400 ms deadline plus one second of slack for a loaded machine.
  EXPECT_LT(Clock::now() - start, 1400ms);

  start = Clock::now();
  DeviceHandle late = OpenBoardDevice(DeviceName(DriverFamily::Main, 1));
  EXPECT_FALSE(late.valid());
  EXPECT_EQ(LastError(), kErrorTimeout);
  EXPECT_LT(Clock::now() - start, 1400ms);

  start = Clock::now();
  auto ctl = daemon.Ctl({"list"});
  EXPECT_NE(ctl.status, 0);
  EXPECT_NE(ctl.output.find("hxboardd in " + daemon.deviceDir().string() + " does not answer"), std::string::npos)
      << ctl.output;
  EXPECT_LT(Clock::now() - start, 1400ms);
  ::unsetenv("HX_CALL_TIMEOUT_MS");

  ::kill(daemon.pid(), SIGCONT);
  auto [resumed, count] = BoardCount(device);
  EXPECT_TRUE(resumed) << count;
  EXPECT_EQ(count, 2u);
}

TEST(DriverOutage, AHandleComesBackByItselfAfterTheDriverRestarts) {
  TestDaemon daemon;
  DeviceHandle device = OpenLibraryDevice();
  ASSERT_TRUE(BoardCount(device).first);
  EXPECT_EQ(device.sessionGeneration(), 1u);

  daemon.Kill();
  auto [down, error] = BoardCount(device);
  EXPECT_FALSE(down);
  EXPECT_EQ(error, kErrorDeviceGone);

  daemon.Start();
  auto [up, count] = BoardCount(device);
  EXPECT_TRUE(up) << count;
  EXPECT_EQ(count, 2u);
  // The failed call in between did not raise the number, only the new connection did.
  EXPECT_EQ(device.sessionGeneration(), 2u) << "the handle tells that its driver is another one";

  // A clean stop and start as well, with calls from several threads.
  daemon.Stop();
  daemon.Start();
  std::vector<std::thread> threads;
  std::atomic<int> good{0};
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      if (BoardCount(device).first) ++good;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(good.load(), 4);
  // Four threads find the old connection gone, yet the number rises by just one, so they share a
  // single reconnection. A handle that was never opened stays at 0.
  EXPECT_EQ(device.sessionGeneration(), 3u);
  EXPECT_EQ(DeviceHandle().sessionGeneration(), 0u);
}

}  // namespace
