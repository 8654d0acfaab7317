// hxboardd under clients that misbehave or compete: a second daemon on a live folder,
// frames that stall or claim more than they send, clients beyond the descriptor limit,
// waiters that are killed, other users, and the two families' events and boards.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <sstream>
#include <thread>

#include "daemon_probe.hpp"
#include "driver_client.hpp"
#include "hx/devaccess/discovery.hpp"
#include "hx/devaccess/driver_file.hpp"
#include "hx/devaccess/management_client.hpp"
#include "hx/devaccess/wire_protocol.hpp"
#include "test_daemon.hpp"

using namespace hx::devaccess;
using namespace hx::testref;
using hx::testing::TestDaemon;
using namespace std::chrono_literals;

namespace {

// A failed call is recorded with EXPECT, since ASSERT cannot be used in a function that returns a
// value; the caller then gets 0.
std::uint32_t BoardCount(const DeviceHandle& device) {
  std::uint32_t count = 0;
  EXPECT_TRUE(DeviceIoControl(device, IOCTL_HX_GET_BOARD_COUNT, nullptr, 0, &count, sizeof count)) << LastError();
  return count;
}

// The default boards plus a single board of the second family, which the tests address as
// second:1. The version has to stand before the boards: in TOML a key that follows a table header
// belongs to that table.
const std::string kMixedFamilies = std::string("driver_version = \"3.4.5\"\n") + kDefaultBoardsToml + R"(
[[board]]
type = 0x0350
family = "second"
bus = 5
device = 1
)";

std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

TEST(OneDaemonPerFolder, ASecondDaemonOnALiveFolderChangesNothing) {
  TestDaemon daemon(kMixedFamilies);
  const auto dir = daemon.deviceDir();
  std::map<std::string, ino_t> before;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    struct stat st {};
    ::lstat(entry.path().c_str(), &st);
    before[entry.path().filename()] = st.st_ino;
  }
  const auto driverFile = dir / "system" / "drivers" / "hxd6w2k.sys";
  const std::string driverBefore = ReadFile(driverFile);

  const auto config = dir / "other.toml";
  std::ofstream(config) << "driver_version = \"9.9.9\"\n[[board]]\ntype = 0x0320\nbus = 1\ndevice = 1\n";
  auto second =
      hx::testing::Run({hx::testing::ProgramPath("hxboardd").string(), "--foreground", "--device-dir", dir.string(),
                        "--system-dir", (dir / "system").string(), "--config", config.string()});
  EXPECT_NE(second.status, 0);
  EXPECT_NE(
      second.output.find("another hxboardd (pid " + std::to_string(daemon.pid()) + ") already serves " + dir.string()),
      std::string::npos)
      << second.output;

  // Every socket is the first daemon's own, the driver files are its own, nothing new.
  std::map<std::string, ino_t> after;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    struct stat st {};
    ::lstat(entry.path().c_str(), &st);
    after[entry.path().filename()] = st.st_ino;
  }
  after.erase("other.toml");
  EXPECT_EQ(after, before);
  EXPECT_EQ(ReadFile(driverFile), driverBefore);
  EXPECT_EQ(ReadDriverFileVersion(driverFile), "3.4.5");
  DeviceHandle device = OpenLibraryDevice();
  ASSERT_TRUE(device.valid());
  EXPECT_EQ(BoardCount(device), 2u);
  EXPECT_EQ(daemon.Ctl({"list"}).output.find("HX310"), std::string::npos);
}

mode_t Mode(const std::filesystem::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

// Nobody but the daemon's user can open the lock file, so nobody else can hold its
// lock; one an earlier daemon left readable to others is narrowed.
TEST(OneDaemonPerFolder, TheLockFileIsTheDaemonsAlone) {
  TestDaemon daemon({}, false);
  const auto lockFile = daemon.deviceDir() / "hxboardd.lock";
  std::ofstream(lockFile) << "1\n";
  ASSERT_EQ(::chmod(lockFile.c_str(), 0644), 0);
  daemon.Start();
  EXPECT_EQ(Mode(lockFile), 0600u);
  EXPECT_EQ(ReadFile(lockFile), std::to_string(daemon.pid()) + "\n");
}

// A lock held by a process that is not the daemon the file names (any user could
// hold one with a read descriptor while the file was readable): the daemon starts,
// and from then on the file names it.
TEST(OneDaemonPerFolder, ALockHeldUnderTheNameOfNoLiveDaemonDoesNotBlockStart) {
  const pid_t gone = ::fork();
  if (gone == 0) ::_exit(0);
  ASSERT_EQ(::waitpid(gone, nullptr, 0), gone);
  struct Case {
    const char* name;
    std::string content;
  };
  for (const Case& c :
       {Case{"a dead daemon's pid", std::to_string(gone) + "\n"},
        Case{"a live process that is no daemon", std::to_string(::getpid()) + "\n"}, Case{"no pid", ""}}) {
    SCOPED_TRACE(c.name);
    TestDaemon daemon({}, false);
    const auto dir = daemon.deviceDir();
    const auto lockFile = dir / "hxboardd.lock";
    std::ofstream(lockFile) << c.content;
    ASSERT_EQ(::chmod(lockFile.c_str(), 0644), 0);
    hx::platform::UniqueFd holder(::open(lockFile.c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(holder.valid());
    ASSERT_EQ(::flock(holder.get(), LOCK_SH | LOCK_NB), 0);
    EXPECT_NO_THROW(daemon.Start());
    if (!daemon.running()) continue;
    EXPECT_EQ(Mode(lockFile), 0600u);
    EXPECT_EQ(ReadFile(lockFile), std::to_string(daemon.pid()) + "\n");
    // The folder is the new daemon's: a third one names it.
    auto third = hx::testing::Run({hx::testing::ProgramPath("hxboardd").string(), "--foreground", "--device-dir",
                                   dir.string(), "--system-dir", (dir / "system").string()});
    EXPECT_NE(third.status, 0);
    EXPECT_NE(third.output.find("another hxboardd (pid " + std::to_string(daemon.pid()) + ") already serves"),
              std::string::npos)
        << third.output;
  }
}

// Daemons that start together on a folder whose lock is held under no live daemon's
// name all try to replace the file: exactly one of them serves the folder.
TEST(OneDaemonPerFolder, DaemonsStartingTogetherOnAStaleLockLeaveOneServing) {
  constexpr int kRounds = 3;
  constexpr int kDaemons = 8;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    TestDaemon daemon({}, false);
    const auto dir = daemon.deviceDir();
    const auto lockFile = dir / "hxboardd.lock";
    std::ofstream(lockFile) << "\n";
    hx::platform::UniqueFd holder(::open(lockFile.c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(holder.valid());
    ASSERT_EQ(::flock(holder.get(), LOCK_SH | LOCK_NB), 0);
    const std::string program = hx::testing::ProgramPath("hxboardd").string();
    const std::string system = (dir / "system").string();
    std::vector<pid_t> daemons;
    for (int i = 0; i < kDaemons; ++i) {
      const pid_t pid = ::fork();
      if (pid == 0) {
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 2);
        ::execl(program.c_str(), program.c_str(), "--foreground", "--device-dir", dir.c_str(), "--system-dir",
                system.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
      }
      ASSERT_GT(pid, 0);
      daemons.push_back(pid);
    }
    // The refused ones end within their holder's grace; the one that serves stays.
    std::vector<pid_t> serving = daemons;
    for (auto end = std::chrono::steady_clock::now() + 5s;
         serving.size() > 1 && std::chrono::steady_clock::now() < end;) {
      std::this_thread::sleep_for(20ms);
      std::erase_if(serving, [](pid_t pid) { return ::waitpid(pid, nullptr, WNOHANG) == pid; });
    }
    std::this_thread::sleep_for(300ms);  // one more holder's grace, for a late second server
    std::erase_if(serving, [](pid_t pid) { return ::waitpid(pid, nullptr, WNOHANG) == pid; });
    EXPECT_EQ(serving.size(), 1u) << serving.size() << " of " << kDaemons << " daemons serve one folder";
    if (serving.size() == 1) {
      EXPECT_EQ(ReadFile(lockFile), std::to_string(serving[0]) + "\n");
    }
    for (pid_t pid : serving) {
      ::kill(pid, SIGTERM);
      ::waitpid(pid, nullptr, 0);
    }
  }
}

// The lock file is opened without following a link: a link planted in its place
// refuses the start and leaves the file it points to as it was.
TEST(OneDaemonPerFolder, ALinkInPlaceOfTheLockFileRefusesTheStart) {
  TestDaemon daemon({}, false);
  const auto dir = daemon.deviceDir();
  const auto target = dir / "elsewhere";
  std::ofstream(target) << "precious\n";
  std::filesystem::create_symlink(target, dir / "hxboardd.lock");
  auto run = hx::testing::Run({hx::testing::ProgramPath("hxboardd").string(), "--foreground", "--device-dir",
                               dir.string(), "--system-dir", (dir / "system").string()});
  EXPECT_EQ(run.status, 1) << run.output;
  EXPECT_NE(run.output.find("lock file"), std::string::npos) << run.output;
  EXPECT_EQ(ReadFile(target), "precious\n");
  EXPECT_FALSE(std::filesystem::exists(dir / wire::kControlSocketName));
}

TEST(Bounds, StalledFramesCostWhatArrivedAndTheDaemonAnswersMeanwhile) {
  TestDaemon daemon;
  const long rssBefore = ProcValue(daemon.pid(), "VmRSS");
  std::vector<RawClient> stalled;
  for (int i = 0; i < 40; ++i) {
    // Half of them stall in a request on an open session, half in their first frame.
    const bool session = i % 2 == 0;
    RawClient client(session ? Socket(daemon, DriverFamily::Main, 1) : daemon.deviceDir() / wire::kControlSocketName);
    ASSERT_TRUE(client.connected());
    if (session) {
      ASSERT_TRUE(client.Open());
    }
    // Each client announces a frame of kMaxFrame but delivers only 1000 bytes of it, then stays
    // connected in the vector while the daemon is measured.
    ASSERT_TRUE(client.SendRaw(PartialFrame(wire::kMaxFrame, 1000)));
    stalled.push_back(std::move(client));
  }
  DeviceHandle device = OpenLibraryDevice();
  EXPECT_EQ(BoardCount(device), 2u);
  const long rssAfter = ProcValue(daemon.pid(), "VmRSS");
  // VmRSS is in kB, so the bound is 100 MiB, or 2.5 MiB for each of the 40 stalled clients.
  EXPECT_LT(rssAfter - rssBefore, 100 * 1024) << "kB: " << rssBefore << " -> " << rssAfter;
  EXPECT_EQ(Status(daemon)["connections"], 42) << "the stalled ones, the handle and the status query";
}

TEST(Bounds, ARequestNamingMoreMemoryThanAConnectionMayHoldFailsAlone) {
  TestDaemon daemon("families = [\"main\"]\n[limits]\nmax_connection_memory = 1048576\nmax_frame_bytes = 1048576\n");
  RawClient client(Socket(daemon, DriverFamily::Main, 0));
  ASSERT_TRUE(client.Open());
  wire::ControlRequest greedy = Request(IOCTL_HX_GET_BOARD_COUNT, 4);
  greedy.buffers.push_back({wire::kBufferOut, wire::Bytes(2u << 20)});
  auto refused = client.Call(greedy);
  ASSERT_TRUE(refused);
  EXPECT_FALSE(refused->ok);
  EXPECT_EQ(refused->error, kErrorNotEnoughMemory);
  auto next = client.Call(Request(IOCTL_HX_GET_BOARD_COUNT, 4));
  ASSERT_TRUE(next);
  EXPECT_TRUE(next->ok) << "the connection serves on";

  // A frame longer than the limit ends its connection, and only that one.
  RawClient large(Socket(daemon, DriverFamily::Main, 0));
  ASSERT_TRUE(large.Open());
  ASSERT_TRUE(large.SendRaw(PartialFrame((1u << 20) + 1, 16)));
  EXPECT_TRUE(Eventually([&] { return large.ClosedByPeer(); }, 5s));
  EXPECT_TRUE(client.Call(Request(IOCTL_HX_GET_BOARD_COUNT, 4)));
}

TEST(Bounds, AStalledFrameOrAMissingHelloTimesOutAnIdleSessionNever) {
  TestDaemon daemon(std::string(kDefaultBoardsToml) +
                    "[limits]\nframe_timeout_seconds = 0.3\nhello_timeout_seconds = 0.5\n");
  RawClient stalling(Socket(daemon, DriverFamily::Main, 0));
  RawClient idle(Socket(daemon, DriverFamily::Main, 0));
  RawClient silent(Socket(daemon, DriverFamily::Main, 0));                 // connected, never says a word
  RawClient silentManager(daemon.deviceDir() / wire::kControlSocketName);  // the same on the management socket
  ASSERT_TRUE(stalling.Open());
  ASSERT_TRUE(idle.Open());
  ASSERT_TRUE(stalling.SendRaw(PartialFrame(64, 10)));
  std::this_thread::sleep_for(1200ms);
  EXPECT_TRUE(stalling.ClosedByPeer());
  EXPECT_TRUE(silent.ClosedByPeer()) << "a connection that never said hello";
  EXPECT_TRUE(silentManager.ClosedByPeer()) << "a management connection that never said what it wants";
  auto reply = idle.Call(Request(IOCTL_HX_GET_BOARD_COUNT, 4));
  ASSERT_TRUE(reply);
  EXPECT_TRUE(reply->ok) << "an idle session is never timed out";
}

// Small limits: 24 device connections, 8 of them per user.
const std::string kSmallLimits =
    std::string(kDefaultBoardsToml) + "[limits]\nmax_connections = 24\nmax_connections_per_user = 8\n";

// With every device connection taken, the management socket still answers at once.
TEST(Bounds, TheManagementSocketAnswersWithTheDeviceSocketsFull) {
  TestDaemon daemon(std::string(kDefaultBoardsToml) +
                    "[limits]\nmax_connections = 20\nmax_connections_per_user = 20\n");
  std::vector<RawClient> clients;
  for (int i = 0; i < 25; ++i) clients.emplace_back(Socket(daemon, DriverFamily::Main, 0));
  for (int i = 0; i < 20; ++i) ASSERT_TRUE(clients[static_cast<std::size_t>(i)].Open()) << i;
  const auto start = std::chrono::steady_clock::now();
  auto status = daemon.Ctl({"status"});
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(status.status, 0) << status.output;
  EXPECT_NE(status.output.find("max_connections 20"), std::string::npos) << status.output;
  EXPECT_LT(took, 2s);
  // The waiting ones are served once others close.
  clients.erase(clients.begin(), clients.begin() + 5);
  for (std::size_t i = 15; i < 20; ++i) EXPECT_TRUE(clients[i].Open()) << i;
}

// A user past its share is refused; others, and the operator, are not.
TEST(Bounds, OneUserCannotTakeEveryConnection) {
  TestDaemon daemon(kSmallLimits, false);
  constexpr gid_t kDriverGroup = 54331;
  constexpr uid_t kOther = 54332;
  const bool root = ::geteuid() == 0;
  if (root) {
    daemon.SetGroup(kDriverGroup);
    ::chmod(daemon.deviceDir().c_str(), 0755);
  }
  daemon.Start();
  std::vector<RawClient> mine;
  for (int i = 0; i < 8; ++i) {
    mine.emplace_back(Socket(daemon, DriverFamily::Main, 0));
    ASSERT_TRUE(mine.back().Open()) << i;
  }
  RawClient oneTooMany(Socket(daemon, DriverFamily::Main, 0));
  EXPECT_FALSE(oneTooMany.Open()) << "a ninth connection of the same user";
  EXPECT_EQ(daemon.Ctl({"status"}).status, 0);
  EXPECT_EQ(Status(daemon)["max_connections_per_user"], 8);
  // A subscription to events lasts, so it takes from the same share.
  std::string error;
  auto ignore = [](const management::EventRecord&) {};
  EXPECT_FALSE(management::EventSubscription::Start(ignore, &error, daemon.deviceDir()));
  EXPECT_NE(error.find("too many connections"), std::string::npos) << error;
  mine.pop_back();
  ASSERT_TRUE(Eventually([&] { return Status(daemon)["connections"] == 8; }, 5s)) << "seven and the status query";
  auto subscription = management::EventSubscription::Start(ignore, &error, daemon.deviceDir());
  EXPECT_TRUE(subscription) << error;
  RawClient stillTooMany(Socket(daemon, DriverFamily::Main, 0));
  EXPECT_FALSE(stillTooMany.Open()) << "the subscription holds the eighth connection of the share";
  if (!root) GTEST_SKIP() << "the other user's part runs a client as another user (setuid), which needs root";

  // Another user, which also fills the management socket with silent connections,
  // still has its own share; the operator's status query is answered meanwhile.
  int ready[2], release[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(release), 0);
  const pid_t other = ::fork();
  if (other == 0) {
    ::close(ready[0]);
    ::close(release[1]);
    if (::setgroups(1, &kDriverGroup) != 0 || ::setgid(kDriverGroup) != 0 || ::setuid(kOther) != 0) ::_exit(99);
    std::vector<RawClient> held;
    int opened = 0;
    for (int i = 0; i < 12; ++i) {
      held.emplace_back(Socket(daemon, DriverFamily::Main, 0));
      opened += held.back().Open() ? 1 : 0;
    }
    for (int i = 0; i < 40; ++i) held.emplace_back(daemon.deviceDir() / wire::kControlSocketName);
    const char count = static_cast<char>(opened);
    if (::write(ready[1], &count, 1) != 1) ::_exit(98);
    char done = 0;
    [[maybe_unused]] const ssize_t n = ::read(release[0], &done, 1);
    ::_exit(0);
  }
  ::close(ready[1]);
  ::close(release[0]);
  char opened = 0;
  pollfd answer{ready[0], POLLIN, 0};
  ASSERT_EQ(::poll(&answer, 1, 20'000), 1) << "the other user's client did not finish";
  ASSERT_EQ(::read(ready[0], &opened, 1), 1);
  EXPECT_EQ(opened, 8) << "sessions the other user opened of 12 tried";
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(daemon.Ctl({"status"}).status, 0);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
  ::close(release[1]);
  ::close(ready[0]);
  ::waitpid(other, nullptr, 0);
}

TEST(Bounds, BeyondTheDescriptorLimitTheDaemonWaitsWithoutSpinning) {
  rlimit own{};
  ::getrlimit(RLIMIT_NOFILE, &own);
  // This process holds 300 client sockets itself, so its own soft limit has to exceed that. It is
  // raised only where the hard limit allows, and stays raised for the tests that follow in the
  // same process.
  if (own.rlim_cur < 1024 && own.rlim_max >= 1024) {
    own.rlim_cur = 1024;
    ::setrlimit(RLIMIT_NOFILE, &own);
  }
  // Created without starting, because the descriptor limit has to be in place before the daemon
  // fits its connection count to it.
  TestDaemon daemon({}, false);
  daemon.SetFileLimit(256);
  daemon.Start();
  EXPECT_LT(Status(daemon).at("max_connections"), 256) << "fitted to the descriptor limit";
  std::vector<RawClient> idle;
  for (int i = 0; i < 300; ++i) {
    idle.emplace_back(Socket(daemon, DriverFamily::Main, 0));
    // Connecting to a Unix socket succeeds as soon as the connection is queued on the listener, so
    // all 300 connect although the daemon accepts fewer than 256.
    ASSERT_TRUE(idle.back().connected()) << i;
  }
  std::this_thread::sleep_for(300ms);
  auto descriptors = [&] {
    const auto fds = std::filesystem::path("/proc") / std::to_string(daemon.pid()) / "fd";
    return std::distance(std::filesystem::directory_iterator(fds), std::filesystem::directory_iterator());
  };
  EXPECT_LE(descriptors(), 256);
  const long before = CpuTicks(daemon.pid());
  std::this_thread::sleep_for(1s);
  // A connection left in the queue keeps the listening socket readable. A daemon that went on
  // polling it without being able to accept would wake again and again and use a whole processor.
  EXPECT_LE(CpuTicks(daemon.pid()) - before, 10) << "clock ticks in one second: the daemon must not spin";

  // Once some close, the waiting ones are served, and so is a new client.
  idle.erase(idle.begin(), idle.begin() + 150);
  ASSERT_TRUE(idle.back().Open());
  EXPECT_TRUE(Eventually([&] { return Status(daemon)["connections"] == 151; }, 5s)) << "150 and the status query";
  DeviceHandle device = OpenLibraryDevice();
  ASSERT_TRUE(device.valid());
  EXPECT_EQ(BoardCount(device), 2u);
}

TEST(Bounds, WaitersThatAreKilledFreeTheirSessionsAtOnce) {
  TestDaemon daemon;
  // Both baselines are taken before the first child exists; the end of the test compares against
  // them.
  const long threads = ProcValue(daemon.pid(), "Threads");
  const long sessions = Status(daemon).at("sessions");
  const auto socket = Socket(daemon, DriverFamily::Main, 0);
  const wire::Bytes wait = wire::EncodeControlRequest(Request(IOCTL_HX_WAIT_EVENT, kHxEventSize));
  std::vector<pid_t> children;
  for (int i = 0; i < 30; ++i) {
    const pid_t pid = ::fork();
    if (pid == 0) {
      RawClient client(socket);
      // The child sends its wait, reads no reply and sleeps until it is killed. It leaves through
      // _exit, so that neither the test framework nor the destructor of its copy of `daemon` runs
      // a second time.
      if (!client.Open() || !wire::SendFrame(client.fd(), wait)) ::_exit(1);
      ::pause();
      ::_exit(0);
    }
    children.push_back(pid);
  }
  ASSERT_TRUE(Eventually([&] { return Status(daemon)["event_waits"] == 30; }, 10s)) << Status(daemon)["event_waits"];
  EXPECT_EQ(ProcValue(daemon.pid(), "Threads"), threads) << "a wait holds no thread";
  // SIGKILL leaves the clients no chance to say goodbye: the kernel closes their sockets, and that
  // is the only sign the daemon gets.
  for (pid_t pid : children) ::kill(pid, SIGKILL);
  for (pid_t pid : children) ::waitpid(pid, nullptr, 0);
  EXPECT_TRUE(Eventually(
      [&] {
        auto now = Status(daemon);
        // One connection is allowed for the status query itself.
        return now["sessions"] == sessions && now["event_waits"] == 0 && now["connections"] <= 1;
      },
      2s));
  EXPECT_EQ(ProcValue(daemon.pid(), "Threads"), threads);
}

// Runs `client` in a child process as another user; answers its exit status.
int RunAs(uid_t uid, gid_t group, const std::vector<gid_t>& groups, const std::function<int()>& client) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    // The user is changed last, because after setuid the process no longer has the privilege to
    // set its groups. 99 marks a failed switch and 100 below a child ended by a signal; neither is
    // among the results the tests expect.
    if (::setgroups(groups.size(), groups.data()) != 0 || ::setgid(group) != 0 || ::setuid(uid) != 0) ::_exit(99);
    ::_exit(client());
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 100;
}

TEST(Access, AnotherUserNeedsTheGroupAndCannotChangeTheDriversState) {
  if (::geteuid() != 0) GTEST_SKIP() << "runs clients as other users (setuid), which needs root";
  // Plain numbers that need no entry in the user or group database.
  constexpr gid_t kDriverGroup = 54321, kOtherGroup = 54329;
  constexpr uid_t kMember = 54322, kOutsider = 54323;
  TestDaemon daemon({}, false);
  // The group is set before the start. With mode 0755 on the folder everyone can reach the sockets
  // in it, so a refusal comes from the socket's own permissions.
  daemon.SetGroup(kDriverGroup);
  ::chmod(daemon.deviceDir().c_str(), 0755);
  daemon.Start();
  const auto device = Socket(daemon, DriverFamily::Main, 1);
  const auto dir = daemon.deviceDir();
  // 0: answered; 10: connection refused; 11: other failure.
  auto useDevice = [&] {
    RawClient client(device);
    // errno still stems from the connection attempt in the constructor, so no other call may come
    // between.
    if (!client.connected()) return errno == EACCES ? 10 : 11;
    auto reply = client.Open() ? client.Call(Request(IOCTL_HX_GET_BOARD_COUNT, 4)) : std::nullopt;
    return reply && reply->ok ? 0 : 11;
  };
  // The management command's status; 10 when the socket cannot be reached.
  auto manage = [&](std::vector<std::string> args) {
    // The returned function outlives this call, so it copies `args`; `dir` belongs to the test
    // body and can be held by reference.
    return [&dir, args] {
      auto result = management::RunCommand(args, dir);
      // An exit status carries only 8 bits, so a negative status would not arrive as such: -1
      // would be read as 255.
      return result.status < 0 ? 10 : result.status;
    };
  };
  // The member's primary group is the other one; the driver's group is only supplementary, and
  // that has to be enough. Reading succeeds for it, while the two commands that change state end
  // with status 2.
  EXPECT_EQ(RunAs(kMember, kOtherGroup, {kOtherGroup, kDriverGroup}, useDevice), 0);
  EXPECT_EQ(RunAs(kMember, kOtherGroup, {kOtherGroup, kDriverGroup}, manage({"list"})), 0);
  EXPECT_EQ(RunAs(kMember, kOtherGroup, {kOtherGroup, kDriverGroup}, manage({"inject", "1", "refuse"})), 2);
  EXPECT_EQ(RunAs(kMember, kOtherGroup, {kOtherGroup, kDriverGroup}, manage({"wmi", "set", "x"})), 2);
  EXPECT_EQ(RunAs(kOutsider, kOtherGroup, {kOtherGroup}, useDevice), 10);
  EXPECT_EQ(RunAs(kOutsider, kOtherGroup, {kOtherGroup}, manage({"list"})), 10);
  // The refused fault was not injected.
  DeviceHandle handle = OpenBoardDevice(DeviceName(DriverFamily::Main, 1));
  EXPECT_EQ(BoardCount(handle), 2u);
  HxLocation location{};
  EXPECT_TRUE(DeviceIoControl(handle, IOCTL_HX_GET_LOCATION, nullptr, 0, &location, sizeof location));
}

// `device` is captured by reference and has to outlive the wait. The destructor of a future from
// std::async blocks until its thread is done, so a test has to end each wait it starts, or it
// hangs on leaving.
std::future<std::pair<bool, HxEvent>> WaitAsync(const DeviceHandle& device) {
  return std::async(std::launch::async, [&device] {
    HxEvent event{};
    const bool ok = DeviceIoControl(device, IOCTL_HX_WAIT_EVENT, nullptr, 0, &event, sizeof event);
    // On failure the error code travels in the event's first field, where callers read it as
    // eventCode.
    return std::make_pair(ok, ok ? event : HxEvent{LastError(), 0, 0});
  });
}

TEST(Families, EventsReachOnlyTheirOwnFamilysHandles) {
  TestDaemon daemon(kMixedFamilies);
  DeviceHandle main = OpenBoardDevice(DeviceName(DriverFamily::Main, 0));
  DeviceHandle second = OpenBoardDevice(DeviceName(DriverFamily::Second, 0));
  // Raised before anyone waits: the event is kept for handles already open, so `second` has to be
  // opened first. The `main` handle is open too, and would find the event at its next wait if
  // families were mixed.
  daemon.Command({"event", "second:1", "2"});
  auto secondWait = WaitAsync(second).get();
  ASSERT_TRUE(secondWait.first);
  EXPECT_EQ(secondWait.second.bus, 5);
  EXPECT_EQ(secondWait.second.device, 1);

  auto mainWait = WaitAsync(main);
  EXPECT_EQ(mainWait.wait_for(300ms), std::future_status::timeout) << "the second family's event is not main's";
  daemon.Command({"event", "1", "3"});
  auto [ok, event] = mainWait.get();
  ASSERT_TRUE(ok);
  EXPECT_EQ(event.eventCode, 3u);
  // Bus 2, device 11 is where the main family's board 1 sits in the default configuration.
  EXPECT_EQ(event.bus, 2);
  EXPECT_EQ(event.device, 11);
}

TEST(Families, WaitFailActsOnTheBoardsDriverAndHonoursItsCount) {
  TestDaemon daemon(kMixedFamilies);
  DeviceHandle main1 = OpenBoardDevice(DeviceName(DriverFamily::Main, 0));
  DeviceHandle main2 = OpenBoardDevice(DeviceName(DriverFamily::Main, 0));
  DeviceHandle second = OpenBoardDevice(DeviceName(DriverFamily::Second, 0));
  auto w1 = WaitAsync(main1), w2 = WaitAsync(main2), ws = WaitAsync(second);
  // All three waits have to be pending before the fault is injected, or the count of 3 would be
  // used up by different calls than the ones checked below.
  ASSERT_TRUE(Eventually([&] { return Status(daemon)["event_waits"] == 3; }, 5s));

  // Three waits of the main driver fail: the two pending, then the next one made.
  daemon.Command({"inject", "1", "wait-fail", "3"});
  for (auto* w : {&w1, &w2}) {
    auto [ok, event] = w->get();
    EXPECT_FALSE(ok);
    EXPECT_EQ(event.eventCode, kErrorGenFailure);
  }
  EXPECT_EQ(ws.wait_for(200ms), std::future_status::timeout) << "the second driver's wait goes on";
  auto third = WaitAsync(main1).get();
  EXPECT_FALSE(third.first);
  auto fourth = WaitAsync(main1);
  EXPECT_EQ(fourth.wait_for(200ms), std::future_status::timeout);
  // An event on either main board ends the fourth wait. These two events also let the remaining
  // futures finish, without which the test could not return.
  daemon.Command({"event", "2", "1"});
  EXPECT_TRUE(fourth.get().first);
  daemon.Command({"event", "second:1", "1"});
  EXPECT_TRUE(ws.get().first);

  // A count makes no sense with `clear`, and the command is turned down with status 1, unlike the
  // 2 of a caller without the rights.
  EXPECT_EQ(management::RunCommand({"inject", "1", "clear", "5"}, daemon.deviceDir()).status, 1);
}

TEST(Addressing, InstanceZeroTurnsFairlyOverTheHealthyBoards) {
  std::string config;
  for (int i = 0; i < 3; ++i) config += "[[board]]\ntype = 0x0600\nbus = 3\ndevice = " + std::to_string(i) + "\n";
  TestDaemon daemon(config);
  DeviceHandle failing = OpenBoardDevice(DeviceName(DriverFamily::Main, 2));
  // Sent through the handle for instance 2, so board 2 alone fails and boards 1 and 3 stay
  // healthy.
  ASSERT_TRUE(DeviceIoControl(failing, IOCTL_HX_SIMULATE_FAILURE, nullptr, 0, nullptr, 0));
  DeviceHandle all = OpenBoardDevice(DeviceName(DriverFamily::Main, 0));
  // 5^3 mod 23 is 125 - 115 = 10, which fits easily in the 32-bit output.
  Operand in = Operand::In({5}), mod = Operand::In({23}), exp = Operand::In({3});
  for (int i = 0; i < 10; ++i) {
    Operand out = Operand::Out(32);
    HxKeyRequest request{};
    request.opcode = HX_OP_RSA_MOD_EXP;
    request.rsa.output = out.Number();
    request.rsa.input = in.Number();
    request.rsa.modulus = mod.Number();
    request.rsa.exponent = exp.Number();
    ASSERT_EQ(SendKeyRequest(all, request).result.result, kResultOk);
  }
  constexpr std::size_t kKeyOps = 4;
  // Ten calls over two healthy boards are five each. A plain rotation that handed the failed
  // board's turns to its neighbour would give 4 and 6 instead, so the exact numbers matter.
  EXPECT_EQ(daemon.Stats("1")[kKeyOps], 5u);
  EXPECT_EQ(daemon.Stats("2")[kKeyOps], 0u);
  EXPECT_EQ(daemon.Stats("3")[kKeyOps], 5u);
}

}  // namespace
