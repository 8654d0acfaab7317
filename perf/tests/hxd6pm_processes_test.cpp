// libhxd6pm across processes: the one-time set-up runs in exactly one process even
// when several open at once, later processes read statistics through their own
// handle, the block ends with its last process, the set-up's failures, and the board
// list and counts following a driver that comes late, goes away, stalls or restarts.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <memory>

#include "hx/platform/registry.hpp"
#include "key_load.hpp"
#include "perf_client.hpp"
#include "perf_shared_name.hpp"
#include "scoped_env.hpp"
#include "test_daemon.hpp"

namespace hx::perf::testing {
namespace {

using hx::testing::TestDaemon;
using hx::testing::TestRegistry;

constexpr std::uint32_t kFirstCounter = 1000;
constexpr std::uint32_t kFirstHelp = 1001;

// Title indices of the collected object: name and help of the object and both counters.
std::vector<std::uint32_t> TitleIndices(const Collected& c) {
  return {U32(c.data, 12), U32(c.data, 20), U32(c.data, 68), U32(c.data, 76), U32(c.data, 108), U32(c.data, 116)};
}
const std::vector<std::uint32_t> kRebased = {1000, 1001, 1002, 1003, 1004, 1005};
const std::vector<std::uint32_t> kNotRebased = {0, 0, 2, 2, 4, 4};

std::uint32_t KeyOps(const Collected& c, std::size_t instance) { return U32(c.data, 144 + 104 * instance + 80); }

TEST(Hxd6pmProcesses, SimultaneousFirstOpensSetUpOnce) {
  TestRegistry registry;
  RegisterTitleIndices(kFirstCounter, kFirstHelp);
  TestDaemon daemon;
  for (int round = 0; round < 8; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    PrivatePerfBlock block;
    std::vector<std::unique_ptr<PerfClient>> clients;
    for (int i = 0; i < 4; ++i) clients.push_back(std::make_unique<PerfClient>());
    for (auto& client : clients) client->SendOpen();  // all of them at once
    for (auto& client : clients) EXPECT_EQ(client->ReadStatus(), 0u);
    for (auto& client : clients) {
      const Collected c = client->Collect(4096);
      ASSERT_EQ(c.bytes, 456u);
      EXPECT_EQ(TitleIndices(c), kRebased) << "the indices are rebased exactly once";
    }
  }
}

TEST(Hxd6pmProcesses, LaterProcessUsesItsOwnHandleOnTheDriverThatServesNow) {
  TestRegistry registry;
  RegisterTitleIndices(kFirstCounter, kFirstHelp);
  PrivatePerfBlock block;
  auto first = std::make_unique<TestDaemon>(
      "[[board]]\ntype = 0x0600\nbus = 2\ndevice = 11\n"
      "[[board]]\ntype = 0x0610\nslot = 4\n");
  PerfClient setUp;  // finds the two boards of the first driver
  ASSERT_EQ(setUp.Open(), 0u);
  ASSERT_EQ(setUp.Collect(4096).bytes, 456u);
  first.reset();

  // Another driver with three boards, busy: a later process opens without rebasing the
  // indices again, and reads the statistics of the boards that driver has.
  TestDaemon second(
      "[[board]]\ntype = 0x0600\nbus = 2\ndevice = 11\n"
      "[[board]]\ntype = 0x0610\nslot = 4\n"
      "[[board]]\ntype = 0x0610\nslot = 9\n");
  ASSERT_EQ(SendKeyRequests(9), 9u);
  PerfClient later;
  EXPECT_EQ(later.Open(), 0u);
  const Collected c = later.Collect(4096);
  ASSERT_EQ(c.bytes, 560u) << "the board list follows the driver";
  EXPECT_EQ(KeyOps(c, 0), 9u);
  for (std::size_t board = 1; board <= 3; ++board)
    EXPECT_EQ(KeyOps(c, board), second.Stats("main:" + std::to_string(board))[4]) << board;
  EXPECT_EQ(TitleIndices(c), kRebased);

  // The first process's driver (in another folder) is gone for good: no data, never
  // counts of zero.
  const Collected stale = setUp.Collect(4096);
  EXPECT_EQ(stale.status, 0u);
  EXPECT_EQ(stale.objects, 0u);
  EXPECT_EQ(stale.bytes, 0u);
}

// A driver that restarts between two collections, here with another board: its counts
// started again, so the first collection on it returns no data (no rate may span the
// restart), and the next ones its boards and counts, in every process.
TEST(Hxd6pmProcesses, ARestartBetweenCollectionsIsAResetAndBringsItsBoards) {
  TestRegistry registry;
  RegisterTitleIndices(kFirstCounter, kFirstHelp);
  PrivatePerfBlock block;
  TestDaemon daemon;
  ASSERT_EQ(SendKeyRequests(5), 5u);
  std::vector<std::unique_ptr<PerfClient>> clients;
  for (int i = 0; i < 2; ++i) {
    clients.push_back(std::make_unique<PerfClient>());
    ASSERT_EQ(clients.back()->Open(), 0u);
    const Collected c = clients.back()->Collect(4096);
    ASSERT_EQ(c.bytes, 456u);
    EXPECT_EQ(KeyOps(c, 0), 5u);
  }

  daemon.Kill();
  daemon.SetConfig(
      "[[board]]\ntype = 0x0600\nbus = 2\ndevice = 11\n"
      "[[board]]\ntype = 0x0610\nslot = 4\n"
      "[[board]]\ntype = 0x0610\nslot = 9\n");
  daemon.Start();
  ASSERT_EQ(SendKeyRequests(2), 2u);
  for (auto& client : clients) {
    const Collected reset = client->Collect(4096);
    EXPECT_EQ(reset.status, 0u);
    EXPECT_EQ(reset.objects, 0u) << "the collection that spans the restart";
    const Collected c = client->Collect(4096);
    ASSERT_EQ(c.bytes, 560u);
    EXPECT_EQ(KeyOps(c, 0), 2u);
    for (std::size_t board = 1; board <= 3; ++board)
      EXPECT_EQ(KeyOps(c, board), daemon.Stats("main:" + std::to_string(board))[4]) << board;
    EXPECT_EQ(TitleIndices(c), kRebased) << "rebased once, not at each new board list";
  }
}

// While the driver is away a collection returns no data (a monitor then shows no
// value, never a drop to zero); once it is back, its counts.
TEST(Hxd6pmProcesses, NoDataWhileTheDriverIsAwayThenItsCounts) {
  TestRegistry registry;
  RegisterTitleIndices(kFirstCounter, kFirstHelp);
  PrivatePerfBlock block;
  TestDaemon daemon;
  ASSERT_EQ(SendKeyRequests(3), 3u);
  PerfClient client;
  ASSERT_EQ(client.Open(), 0u);
  ASSERT_EQ(KeyOps(client.Collect(4096), 0), 3u);

  daemon.Kill();
  PerfClient meanwhile;  // opens while the board list of the driver before is there
  EXPECT_EQ(meanwhile.Open(), 0u) << "a later process's open";
  for (PerfClient* c : {&client, &client, &meanwhile}) {
    const Collected away = c->Collect(4096);
    EXPECT_EQ(away.status, 0u);
    EXPECT_EQ(away.objects, 0u);
    EXPECT_EQ(away.bytes, 0u);
  }
  daemon.Start();
  ASSERT_EQ(SendKeyRequests(4), 4u);
  for (PerfClient* c : {&client, &meanwhile}) {
    const Collected back = c->Collect(4096);
    ASSERT_EQ(back.bytes, 456u);
    EXPECT_EQ(KeyOps(back, 0), 4u);
  }
}

// A driver that stops answering costs a collection one call deadline, not one per
// instance, and gives no data.
TEST(Hxd6pmProcesses, AStalledDriverCostsACollectionOneDeadline) {
  TestRegistry registry;
  RegisterTitleIndices(kFirstCounter, kFirstHelp);
  PrivatePerfBlock block;
  platform::testing::ScopedEnv deadline("HX_CALL_TIMEOUT_MS", "400");
  TestDaemon daemon(
      "[[board]]\ntype = 0x0600\nslot = 1\n[[board]]\ntype = 0x0600\nslot = 2\n"
      "[[board]]\ntype = 0x0600\nslot = 3\n[[board]]\ntype = 0x0600\nslot = 4\n");
  PerfClient client;
  ASSERT_EQ(client.Open(), 0u);
  ASSERT_EQ(client.Collect(4096).objects, 1u);

  daemon.Pause();
  const auto start = std::chrono::steady_clock::now();
  const Collected stalled = client.Collect(4096);
  const auto took = std::chrono::steady_clock::now() - start;
  daemon.Resume();
  EXPECT_EQ(stalled.objects, 0u);
  EXPECT_LT(took, std::chrono::milliseconds(1200)) << "five instances, one deadline";
  EXPECT_EQ(client.Collect(4096).objects, 1u) << "resumed";
}

TEST(Hxd6pmProcesses, BlockEndsWithItsLastProcess) {
  TestRegistry registry;
  RegisterTitleIndices(kFirstCounter, kFirstHelp);
  PrivatePerfBlock block;
  {
    TestDaemon two;
    PerfClient client;
    ASSERT_EQ(client.Open(), 0u);
    ASSERT_EQ(client.Collect(4096).bytes, 456u);
  }
  TestDaemon three(
      "[[board]]\ntype = 0x0600\nslot = 1\n[[board]]\ntype = 0x0600\nslot = 2\n"
      "[[board]]\ntype = 0x0600\nslot = 3\n");
  PerfClient client;
  ASSERT_EQ(client.Open(), 0u);
  const Collected c = client.Collect(4096);
  EXPECT_EQ(c.bytes, 144u + 4 * 104) << "a new block enumerates again";
  EXPECT_EQ(TitleIndices(c), kRebased);
}

TEST(Hxd6pmProcesses, CloseThenOpenReopensTheDevice) {
  TestRegistry registry;
  RegisterTitleIndices(kFirstCounter, kFirstHelp);
  PrivatePerfBlock block;
  TestDaemon daemon;
  ASSERT_EQ(SendKeyRequests(4), 4u);
  PerfClient client;
  ASSERT_EQ(client.Open(), 0u);
  EXPECT_EQ(KeyOps(client.Collect(4096), 0), 4u);
  EXPECT_EQ(client.Close(), 0u);
  const Collected closed = client.Collect(4096);
  ASSERT_EQ(closed.bytes, 456u);
  EXPECT_EQ(KeyOps(closed, 0), 0u) << "without a handle the statistics are zero";
  EXPECT_EQ(client.Close(), 0u);
  EXPECT_EQ(client.Open(), 0u);
  EXPECT_EQ(KeyOps(client.Collect(4096), 0), 4u);
}

// A set-up without a driver is made good once one answers, in the process that opened
// without it as in later ones.
TEST(Hxd6pmProcesses, NoDeviceAtTheSetUpIsMadeGoodOnceTheDriverAnswers) {
  TestRegistry registry;
  RegisterTitleIndices(kFirstCounter, kFirstHelp);
  PrivatePerfBlock block;
  TestDaemon daemon("", /*start=*/false);
  PerfClient early;
  EXPECT_EQ(early.Open(), 2u) << "the failed open's system error";
  const Collected none = early.Collect(4096);
  EXPECT_EQ(none.status, 0u);
  EXPECT_EQ(none.objects, 0u);

  daemon.Start();
  ASSERT_EQ(SendKeyRequests(3), 3u);
  const Collected c = early.Collect(4096);
  EXPECT_EQ(c.status, 0u);
  ASSERT_EQ(c.bytes, 456u) << "the two boards of the driver that came";
  EXPECT_EQ(KeyOps(c, 0), 3u);
  EXPECT_EQ(KeyOps(c, 1), daemon.Stats("main:1")[4]);
  EXPECT_EQ(TitleIndices(c), kRebased);

  PerfClient later;
  EXPECT_EQ(later.Open(), 0u);
  EXPECT_EQ(later.Collect(4096).bytes, 456u);
}

TEST(Hxd6pmProcesses, RegistryFailuresAreReturnedAndLeaveTheIndices) {
  const std::string key = "SYSTEM\\CurrentControlSet\\Services\\HXD6W2K\\Performance";
  const struct {
    const char* what;
    std::function<void(const TestRegistry&)> prepare;
    std::uint32_t status;
  } cases[] = {
      {"no Performance key", [](const TestRegistry&) {}, 2},
      {"no First Help",
       [&](const TestRegistry&) {
         platform::RegSetValue(platform::Hive::LocalMachine, key, "First Counter", platform::RegValue::Dword(1000));
       },
       2},
      {"First Counter as text",
       [&](const TestRegistry&) {
         platform::RegSetValue(platform::Hive::LocalMachine, key, "First Counter", platform::RegValue::String("1000"));
         platform::RegSetValue(platform::Hive::LocalMachine, key, "First Help", platform::RegValue::Dword(1001));
       },
       13},
      {"unreadable hive", [](const TestRegistry& r) { std::ofstream(r.path() / "HKLM") << "\x01garbage\n"; }, 1009},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    TestRegistry registry;
    k.prepare(registry);
    PrivatePerfBlock block;
    TestDaemon daemon;
    PerfClient client;
    EXPECT_EQ(client.Open(), k.status);
    const Collected c = client.Collect(4096);
    ASSERT_EQ(c.bytes, 456u) << "the boards are still published";
    EXPECT_EQ(TitleIndices(c), kNotRebased);
  }
}

TEST(Hxd6pmProcesses, NtFourReadsItsOwnPerformanceKey) {
  platform::testing::ScopedEnv os("HX_OS_VERSION", "nt4");
  TestRegistry registry;
  RegisterTitleIndices(kFirstCounter, kFirstHelp, "HXD6NT4");
  RegisterTitleIndices(5000, 5001, "HXD6W2K");
  PrivatePerfBlock block;
  TestDaemon daemon;
  PerfClient client;
  ASSERT_EQ(client.Open(), 0u);
  EXPECT_EQ(TitleIndices(client.Collect(4096)), kRebased);
}

TEST(Hxd6pmProcesses, SharedBlockOpenToOthersIsNotUsed) {
  TestRegistry registry;
  RegisterTitleIndices(kFirstCounter, kFirstHelp);
  PrivatePerfBlock block;
  TestDaemon daemon;
  const int fd = ::shm_open(("/" + PerfSharedName().value()).c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::fchmod(fd, 0666), 0);  // anyone could write the board list
  ::close(fd);
  PerfClient client;
  EXPECT_EQ(client.Open(), 5u) << "access denied";
  EXPECT_EQ(client.Collect(4096).objects, 0u);
}

}  // namespace
}  // namespace hx::perf::testing
