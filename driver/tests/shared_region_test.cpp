// The shared request path against a real hxboardd: a request written into a slot is
// answered in place; the region and the watch page cannot be resized or (the page)
// written; a client that cannot map the region keeps to its socket; a client that
// scribbles over its region while the daemon reads it hurts nobody else; a daemon that
// dies under a call fails it at once, and a late answer never reaches anyone; closing
// a handle ends the calls sleeping on its slots; an idle daemon takes no processor
// time; a caller wakes shortly before its answer is due and waits awake only briefly
// and only while a processor is left to it; and a short request waits for at most one
// turn of another client's long ones.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <stddef.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <future>
#include <random>
#include <thread>
#include <vector>

#include "board_calls.hpp"
#include "daemon_probe.hpp"
#include "driver_client.hpp"
#include "hx/devaccess/discovery.hpp"
#include "hx/devaccess/futex.hpp"
#include "hx/devaccess/shared_region.hpp"
#include "hx/devaccess/wire_layout.hpp"
#include "mapped_region.hpp"
#include "ossl_reference.hpp"
#include "test_daemon.hpp"

using namespace hx::devaccess;
using namespace hx::testref;
using hx::testing::TestDaemon;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
namespace shared = hx::devaccess::shared;

namespace {

// Threads that run until the test ends, however it ends.
class Callers {
 public:
  ~Callers() { Stop(); }
  template <typename Body>
  void Start(int count, Body body) {
    for (int i = 0; i < count; ++i) threads_.emplace_back([this, body] { body(stop_); });
  }
  void Stop() {
    stop_ = true;
    for (auto& t : threads_) {
      if (t.joinable()) t.join();
    }
  }

 private:
  std::atomic<bool> stop_{false};
  std::vector<std::thread> threads_;
};

TEST(SharedRegion, ARequestInASlotIsAnsweredInPlaceAndTheRegionCannotBeResized) {
  TestDaemon daemon;
  RawClient client(Socket(daemon, DriverFamily::Main, 0));
  auto open = client.OpenShared();
  ASSERT_TRUE(open);
  EXPECT_EQ(open->slots, shared::kRegionSlots);
  EXPECT_EQ(open->slotBytes, shared::kSlotBytes);
  EXPECT_EQ(open->notify, shared::kRegionSlots) << "a notify descriptor for every slot";
  ASSERT_EQ(open->descriptors.size(), shared::kRegionDescriptors + open->notify);
  EXPECT_EQ(Status(daemon)["shared_regions"], 1);
  EXPECT_GE(Status(daemon)["connection_memory"], static_cast<long>(shared::kRegionBytes));

  // Neither can be shrunk under the daemon, and the watch page maps only for reading.
  EXPECT_NE(::ftruncate(open->descriptors[0].get(), 4096), 0);
  EXPECT_NE(::ftruncate(open->descriptors[1].get(), 0), 0);
  void* writable =
      ::mmap(nullptr, shared::kWatchPageBytes, PROT_READ | PROT_WRITE, MAP_SHARED, open->descriptors[1].get(), 0);
  EXPECT_EQ(writable, MAP_FAILED);
  if (writable != MAP_FAILED) ::munmap(writable, shared::kWatchPageBytes);

  MappedRegion region(*open);
  ASSERT_TRUE(region.mapped());
  EXPECT_EQ(shared::Word(region.base(), shared::kMagicOffset).load(), shared::kRegionMagic);
  region.Publish(3, 77, wire::EncodeControlRequest(Request(IOCTL_HX_GET_BOARD_COUNT, 4)));
  auto reply = region.Answer(3, 77, 5s);
  ASSERT_TRUE(reply);
  EXPECT_TRUE(reply->ok);
  ASSERT_EQ(reply->output.size(), 4u);
  EXPECT_EQ(reply->output[0], 2);

  // Only a request published with kSlotNotify is told through its slot's descriptor,
  // once its answer is in the slot.
  auto told = [&](std::uint32_t slot) {
    pollfd readable{open->descriptors[shared::kRegionDescriptors + slot].get(), POLLIN, 0};
    std::uint64_t count = 0;
    return ::poll(&readable, 1, 0) == 1 && ::read(readable.fd, &count, sizeof count) == sizeof count ? count : 0;
  };
  EXPECT_EQ(told(3), 0u) << "a request without kSlotNotify was told";
  region.Publish(5, 79, wire::EncodeControlRequest(Request(IOCTL_HX_GET_BOARD_COUNT, 4)), shared::kSlotNotify);
  pollfd notified{open->descriptors[shared::kRegionDescriptors + 5].get(), POLLIN, 0};
  ASSERT_EQ(::poll(&notified, 1, 5000), 1) << "the notify descriptor did not turn readable";
  EXPECT_EQ(shared::Word(region.Slot(5), shared::kStateOffset).load() & shared::kSlotStateMask, shared::kSlotAnswer)
      << "told before the answer was in the slot";
  EXPECT_EQ(told(5), 1u);
  ASSERT_TRUE(region.Answer(5, 79, 5s));

  // An event wait belongs to the socket: in a slot it fails, and nothing waits.
  region.Publish(4, 78, wire::EncodeControlRequest(Request(IOCTL_HX_WAIT_EVENT, kHxEventSize)));
  auto refused = region.Answer(4, 78, 5s);
  ASSERT_TRUE(refused);
  EXPECT_FALSE(refused->ok);
  EXPECT_EQ(Status(daemon)["event_waits"], 0);

  client.Close();
  EXPECT_TRUE(Eventually([&] { return Status(daemon)["shared_regions"] == 0; }, 5s));
}

#if defined(__x86_64__)
// Makes every shared mapping of this process fail, as a process that cannot map the
// region finds it.
bool ForbidSharedMappings() {
  sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_mmap, 0, 3),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[3])),
      BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, MAP_SHARED, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EPERM),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  sock_fprog program{static_cast<unsigned short>(sizeof filter / sizeof filter[0]), filter};
  return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 && ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}
#endif

TEST(SharedRegion, AClientThatCannotMapTheRegionKeepsToTheSocket) {
#if !defined(__x86_64__)
  GTEST_SKIP() << "the mapping is refused by a filter written for x86-64";
#else
  TestDaemon daemon;
  Multiplication product(1024);
  const pid_t child = ::fork();
  if (child == 0) {
    if (!ForbidSharedMappings()) ::_exit(10);
    const int probe = ::memfd_create("probe", MFD_CLOEXEC);
    if (probe < 0 || ::ftruncate(probe, 4096) != 0 ||
        ::mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED, probe, 0) != MAP_FAILED)
      ::_exit(11);  // the filter does not hold
    DeviceHandle device = OpenLibraryDevice();
    if (!device.valid()) ::_exit(12);
    for (int i = 0; i < 20; ++i) {
      if (BoardCount(device) != std::make_pair(true, 2u)) ::_exit(13);
      if (product.Send(device) != std::make_pair(true, true)) ::_exit(14);
    }
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "10: no filter, 11: the filter does not hold, 12: no open, 13/14: a call";
#endif
}

TEST(SharedRegion, AClientScribblingOverItsRegionHurtsOnlyItself) {
  TestDaemon daemon;
  RegionClient hostile(Socket(daemon, DriverFamily::Main, 0));
  ASSERT_TRUE(hostile.ready());
  MappedRegion& region = hostile.region();

  // Well-formed requests, then their words and bytes changed at random while the
  // daemon may be reading them: lengths beyond the slot, buffer references anywhere,
  // states, the submitted count and the doorbell.
  Multiplication model(512);
  const wire::Bytes request =
      wire::EncodeControlRequest(MathWireRequest(HX_MATH_MOD_MUL, model.n, model.a, model.b, model.result));
  // The payload's bytes but its control code's (bytes 4 to 7): a code made up at
  // random may be a call any client may make that acts on all the family's boards
  // (a simulated failure), which is no fault of the daemon's.
  constexpr std::size_t kCodeAt = 4, kCodeBytes = 4;
  const auto scribbledByte = [&request](std::mt19937& random) {
    const std::size_t at = random() % (request.size() - kCodeBytes);
    return at < kCodeAt ? at : at + kCodeBytes;
  };
  std::atomic<bool> stop{false};
  std::vector<std::thread> scribblers;
  // Stops and joins the scribblers however the test ends (a failed assertion returns).
  struct Joiner {
    std::atomic<bool>& stop;
    std::vector<std::thread>& threads;
    ~Joiner() {
      stop = true;
      for (auto& t : threads)
        if (t.joinable()) t.join();
    }
  } joiner{stop, scribblers};
  for (int t = 0; t < 2; ++t) {
    scribblers.emplace_back([&, t] {
      std::mt19937 random(static_cast<unsigned>(t + 1));
      for (std::uint32_t sequence = 1; !stop; ++sequence) {
        const std::uint32_t slot = random() % shared::kRegionSlots;
        std::uint8_t* at = region.Slot(slot);
        region.Publish(slot, sequence, request);
        for (int i = 0; i < 64; ++i) {
          switch (random() % 6) {
            case 0: shared::Word(at, shared::kLengthOffset).store(static_cast<std::uint32_t>(random())); break;
            case 1: shared::Word(at, shared::kLengthOffset).store(static_cast<std::uint32_t>(random() % 300)); break;
            case 2: at[shared::kPayloadOffset + scribbledByte(random)] = static_cast<std::uint8_t>(random()); break;
            case 3: shared::Word(at, shared::kStateOffset).store(static_cast<std::uint32_t>(random() % 8)); break;
            case 4: shared::Word(region.base(), shared::kSubmittedOffset).fetch_add(1); break;
            case 5:
              shared::Word(region.base(), shared::kDoorbellOffset).store(static_cast<std::uint32_t>(random()));
              break;
          }
        }
      }
    });
  }
  // Everyone else is served, and rightly.
  DeviceHandle device = OpenLibraryDevice();
  Multiplication product(2048);
  int right = 0;
  const auto end = Clock::now() + 1500ms;
  while (Clock::now() < end) {
    auto [called, correct] = product.Send(device);
    ASSERT_TRUE(called) << LastError();
    right += correct ? 1 : 0;
    ASSERT_TRUE(correct);
  }
  stop = true;
  for (auto& t : scribblers) t.join();
  EXPECT_GT(right, 0);
  EXPECT_EQ(::kill(daemon.pid(), 0), 0) << "the daemon is alive";
  auto status = Status(daemon);
  EXPECT_EQ(status["shared_regions"], 2);
  // Two regions and little else: nothing the scribbling made the daemon keep.
  EXPECT_LT(status["connection_memory"], static_cast<long>(4 * shared::kRegionBytes));
  EXPECT_EQ(BoardCount(device), std::make_pair(true, 2u));
}

TEST(SharedRegion, ADaemonThatDiesUnderACallFailsItAtOnceAndTheHandleComesBack) {
  TestDaemon daemon;
  DeviceHandle device = OpenLibraryDevice();
  ASSERT_EQ(BoardCount(device), std::make_pair(true, 2u));
  ASSERT_EQ(Status(daemon)["shared_regions"], 1);

  daemon.Pause();
  const auto start = Clock::now();
  auto call = std::async(std::launch::async, [&] {
    auto outcome = BoardCount(device);
    return std::make_pair(outcome, Clock::now() - start);
  });
  ASSERT_EQ(call.wait_for(300ms), std::future_status::timeout) << "the call waits on its slot";
  daemon.Kill();
  auto [outcome, took] = call.get();
  EXPECT_FALSE(outcome.first);
  EXPECT_EQ(outcome.second, kErrorDeviceGone);
  EXPECT_LT(took, 2s) << "long before the call's deadline of 5 s";

  daemon.Start();
  EXPECT_EQ(BoardCount(device), std::make_pair(true, 2u));
  EXPECT_EQ(Status(daemon)["shared_regions"], 1) << "the session opened again with a region";
}

TEST(SharedRegion, ALateAnswerNeverReachesTheCallerNorALaterCall) {
  TestDaemon daemon;
  DeviceHandle device = OpenLibraryDevice();
  device.SetTimeout(300ms);
  Multiplication first(1024);
  ASSERT_EQ(first.Send(device), std::make_pair(true, true));

  daemon.Pause();
  Multiplication late(1024);
  std::fill(late.result.bytes.begin(), late.result.bytes.end(), 0xA5);
  const Bytes untouched = late.result.bytes;
  EXPECT_FALSE(late.Send(device).first);
  EXPECT_EQ(LastError(), kErrorTimeout);
  daemon.Resume();
  std::this_thread::sleep_for(300ms);  // the daemon answers the slot meanwhile
  EXPECT_EQ(late.result.bytes, untouched) << "the late answer was written into the caller's memory";

  // More calls than slots: every slot is used again, the late one too.
  for (int i = 0; i < 3 * static_cast<int>(shared::kRegionSlots); ++i) {
    Multiplication next(1024);
    ASSERT_EQ(next.Send(device), std::make_pair(true, true)) << "call " << i;
  }
}

TEST(SharedRegion, ClosingAHandleEndsTheCallsSleepingOnItsSlots) {
  TestDaemon daemon(kOneWorker);
  DeviceHandle device = OpenLibraryDevice();
  // Long exponentiations, one worker: the calls sleep on their slots.
  LongExponentiation work;
  ASSERT_TRUE(work.Send(device));
  std::atomic<int> failed{0}, invalid{0};
  Callers callers;
  callers.Start(4, [&](const std::atomic<bool>&) {
    for (int i = 0; i < 50; ++i) {
      if (!work.Send(device)) {
        ++failed;
        if (LastError() == kErrorInvalidHandle) ++invalid;
        return;
      }
    }
  });
  std::this_thread::sleep_for(300ms);
  const auto closing = Clock::now();
  device.Close();
  callers.Stop();
  EXPECT_LT(Clock::now() - closing, 1s) << "the callers returned once the handle closed";
  EXPECT_EQ(failed.load(), 4);
  EXPECT_EQ(invalid.load(), 4);
  EXPECT_TRUE(Eventually([&] { return Status(daemon)["shared_regions"] == 0; }, 5s));
}

TEST(SharedRegion, AnIdleDaemonTakesNoProcessorTime) {
  TestDaemon daemon;
  std::vector<DeviceHandle> devices;
  for (int i = 0; i < 3; ++i) devices.push_back(OpenLibraryDevice());
  Multiplication product(1024);
  for (int round = 0; round < 300; ++round) {
    for (auto& device : devices) ASSERT_EQ(product.Send(device), std::make_pair(true, true));
  }
  std::this_thread::sleep_for(100ms);
  const long before = CpuTicks(daemon.pid());
  std::this_thread::sleep_for(1s);
  EXPECT_LE(CpuTicks(daemon.pid()) - before, 1) << "clock ticks an idle daemon took in one second";
}

TEST(SharedRegion, AShortRequestWaitsOneTurnBehindAnotherClientsLongOnes) {
  // One worker; one client keeps eight long exponentiations in its region's slots.
  TestDaemon daemon(kOneWorker);
  DeviceHandle busy = OpenLibraryDevice();
  LongExponentiation work;
  std::atomic<int> done{0};
  Callers callers;
  callers.Start(8, [&](const std::atomic<bool>& stop) {
    while (!stop) {
      if (work.Send(busy)) ++done;
    }
  });
  ASSERT_TRUE(Eventually([&] { return done.load() >= 8; }, 30s));
  // Another client's request through its region, and one on a socket: each waits for
  // the long request running and at most one more, not for all eight queued. The
  // daemon's count of operations tells how many long ones it finished meanwhile.
  constexpr std::size_t kKeyOps = 4;
  auto finished = [&] { return static_cast<long>(daemon.Stats()[kKeyOps]); };
  DeviceHandle quick = OpenLibraryDevice();
  RawClient socket(Socket(daemon, DriverFamily::Main, 0));
  ASSERT_TRUE(socket.Open());
  for (int round = 0; round < 3; ++round) {
    long before = finished();
    EXPECT_EQ(BoardCount(quick), std::make_pair(true, 2u));
    EXPECT_LE(finished() - before, 3) << "long requests finished while the region's short one waited";
    before = finished();
    auto reply = socket.Call(Request(IOCTL_HX_SELF_TEST, kHxResultSize));
    ASSERT_TRUE(reply);
    EXPECT_LE(finished() - before, 3) << "long requests finished while the socket's short one waited";
  }
}

// Many workers and sessions that come and go: every worker wakes each time the set of
// regions changes, and a doorbell it finds rung since it fell asleep is one ring, not
// one per worker. A steady client that rings for each call (it pauses between them,
// so nobody watches) is answered every time.
TEST(SharedRegion, ManyWorkersAndSessionChurnNeverShutOutASteadyClient) {
  TestDaemon daemon(std::string(kDefaultBoardsToml) + "[limits]\nworkers = 100\n");
  DeviceHandle steady = OpenLibraryDevice();
  steady.SetTimeout(500ms);
  ASSERT_EQ(BoardCount(steady), std::make_pair(true, 2u));
  ASSERT_EQ(Status(daemon)["shared_regions"], 1);
  Callers churn;
  std::atomic<int> opened{0};
  churn.Start(2, [&](const std::atomic<bool>& stop) {
    while (!stop) {
      DeviceHandle other = OpenLibraryDevice();
      if (other.valid() && BoardCount(other).first) ++opened;
      std::this_thread::sleep_for(10ms);
    }
  });
  int answered = 0, failed = 0;
  std::uint32_t lastError = 0;
  const auto end = Clock::now() + 2500ms;
  while (Clock::now() < end) {
    const auto [ok, value] = BoardCount(steady);
    ok ? ++answered : (++failed, lastError = value);
    std::this_thread::sleep_for(500us);
  }
  churn.Stop();
  EXPECT_GT(opened.load(), 50) << "sessions opened and closed meanwhile";
  EXPECT_GT(answered, 500);
  EXPECT_EQ(failed, 0) << "calls failed (last error " << lastError << ") of " << answered + failed;
}

// A region whose doorbell keeps ringing with no request is no longer listened to; its
// next real request is still answered, and from then on it is watched as before.
TEST(SharedRegion, AnIgnoredRegionIsWatchedAgainOnItsNextRequest) {
  TestDaemon daemon(kOneWorker);
  RawClient client(Socket(daemon, DriverFamily::Main, 0));
  auto open = client.OpenShared();
  ASSERT_TRUE(open);
  MappedRegion region(*open);
  ASSERT_TRUE(region.mapped());
  auto* bell = shared::WordAt(region.base(), shared::kDoorbellOffset);
  for (int i = 0; i < 300; ++i) {
    shared::Word(region.base(), shared::kDoorbellOffset).fetch_add(1);
    FutexWake(bell, 1);
    std::this_thread::sleep_for(200us);
  }
  const wire::Bytes count = wire::EncodeControlRequest(Request(IOCTL_HX_GET_BOARD_COUNT, 4));
  for (std::uint32_t i = 0; i < 20; ++i) {
    region.Publish(i % shared::kRegionSlots, 100 + i, count);
    auto reply = region.Answer(i % shared::kRegionSlots, 100 + i, 2s);
    ASSERT_TRUE(reply) << "request " << i << " after the vain rings was not answered";
    EXPECT_TRUE(reply->ok);
    std::this_thread::sleep_for(1ms);
  }
}

// Processor seconds the calling thread has taken.
double ThreadCpuSeconds() {
  timespec ts{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// A call wakes shortly before its answer is due (as long as the last one took) and
// waits awake only briefly past that: a stalled daemon costs it no processor time,
// and the timer slack it sets for its sleep is the caller's again afterwards.
TEST(SharedRegion, AnAwakeWaitEndsSoonAfterTheTimeTheLastAnswerTook) {
  TestDaemon daemon;
  DeviceHandle device = OpenLibraryDevice();
  LongExponentiation work(2048, 256);  // well under a millisecond
  const int slack = ::prctl(PR_GET_TIMERSLACK, 0, 0, 0, 0);
  for (int i = 0; i < 20; ++i) ASSERT_TRUE(work.Send(device));

  daemon.Pause();
  std::thread resume([&] {
    std::this_thread::sleep_for(400ms);
    daemon.Resume();
  });
  const double before = ThreadCpuSeconds();
  const bool answered = work.Send(device);
  const double spent = ThreadCpuSeconds() - before;
  resume.join();
  EXPECT_TRUE(answered);
  EXPECT_LT(spent, 0.04) << "processor seconds a call took while the daemon held its answer for 0.4 s";
  EXPECT_EQ(::prctl(PR_GET_TIMERSLACK, 0, 0, 0, 0), slack) << "the caller's timer slack is its own";
}

// When the daemon's computing threads leave it no processor, a call sleeps for its
// answer rather than take processor time from them.
TEST(SharedRegion, ACallerSleepsWhenNoProcessorIsLeftToIt) {
  TestDaemon daemon;
  // This thread on one processor alone: the worker that computes its request takes it.
  cpu_set_t all, one;
  ASSERT_EQ(::sched_getaffinity(0, sizeof all, &all), 0);
  CPU_ZERO(&one);
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (CPU_ISSET(cpu, &all)) {
      CPU_SET(cpu, &one);
      break;
    }
  }
  ASSERT_EQ(::sched_setaffinity(0, sizeof one, &one), 0);
  DeviceHandle device = OpenLibraryDevice();
  LongExponentiation work(2048, 256);
  ASSERT_TRUE(work.Send(device));
  const double before = ThreadCpuSeconds();
  const auto start = Clock::now();
  for (int i = 0; i < 100; ++i) ASSERT_TRUE(work.Send(device));
  const double spent = ThreadCpuSeconds() - before;
  const double took = std::chrono::duration<double>(Clock::now() - start).count();
  EXPECT_LT(spent, 0.3 * took) << "processor seconds the calls took in " << took << " s";
}

}  // namespace
