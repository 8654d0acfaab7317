// The worker pool's turns and its sleep: a client's request waits behind at most one
// turn of each other client, whether requests arrive queued (socket) or are found in a
// source (shared region); an idle pool takes no processor time, a doorbell wakes it,
// and a source that rings for nothing is no longer listened to, until its next request.
#include <gtest/gtest.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "hx/devaccess/futex.hpp"
#include "worker_pool.hpp"

using hx::driver::WorkerPool;
using hx::driver::WorkSource;
using namespace std::chrono_literals;

namespace {

// A source with requests waiting in it, which a client adds the way a client of a
// shared region does: it publishes, then rings.
class FakeSource final : public WorkSource {
 public:
  explicit FakeSource(std::function<void()> job) : job_(std::move(job)) {}
  void Publish(int count = 1) {
    waiting_ += count;
    Ring();
  }
  void Ring() {
    std::atomic_ref<std::uint32_t>(doorbell_).fetch_add(1);
    hx::devaccess::FutexWake(&doorbell_, 1);
  }
  int vain() const { return vain_; }

  bool Pending() override { return waiting_.load() > 0; }
  std::optional<WorkerPool::Job> Take() override {
    if (waiting_.load() == 0) return std::nullopt;
    --waiting_;
    vain_ = 0;
    return WorkerPool::Job{job_, {}};
  }
  std::uint32_t* Doorbell() override {
    ++looks_;
    return &doorbell_;
  }
  // How often a worker took the doorbell into what it sleeps on.
  int looks() const { return looks_; }
  void HeardDoorbell(std::uint32_t value) override {
    if (value == heard_) return;
    heard_ = value;
    if (!Pending()) ++vain_;
  }
  void RangInVain() override { ++vain_; }
  bool Ignored() override { return vain_ >= 64; }

 private:
  std::function<void()> job_;
  std::atomic<int> waiting_{0};
  std::uint32_t doorbell_ = 0;
  std::uint32_t heard_ = 0;
  std::atomic<int> vain_{0};
  std::atomic<int> looks_{0};
};

// The order in which jobs ran, by name.
class Log {
 public:
  std::function<void()> Entry(std::string name) {
    return [this, name] {
      std::lock_guard lock(mutex_);
      names_.push_back(name);
      changed_.notify_all();
    };
  }
  bool WaitFor(std::size_t count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 3s, [&] { return names_.size() >= count; });
  }
  std::vector<std::string> names() {
    std::lock_guard lock(mutex_);
    return names_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> names_;
};

double CpuSeconds(clockid_t clock) {
  timespec t{};
  ::clock_gettime(clock, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}
double ProcessCpuSeconds() { return CpuSeconds(CLOCK_PROCESS_CPUTIME_ID); }
// What every thread but the calling one took: the pool's workers.
double OtherThreadsCpuSeconds() { return ProcessCpuSeconds() - CpuSeconds(CLOCK_THREAD_CPUTIME_ID); }

TEST(WorkerPoolTurns, AnotherClientsRequestWaitsOneTurnBehindALongQueue) {
  // Client 1 has ten requests queued behind one that runs; client 2's single request
  // arrives last. With one worker, it runs after client 1's running request and one
  // more, never behind the whole queue. Each client's requests arrive as tasks (a
  // socket) or in a source (a shared region).
  struct Case {
    const char* name;
    bool longQueueInSource, shortInSource;
  };
  for (const Case& c : {Case{"both queued", false, false}, Case{"long queue in a region", true, false},
                        Case{"short request in a region", false, true}, Case{"both in regions", true, true}}) {
    SCOPED_TRACE(c.name);
    Log log;
    std::promise<void> release;
    std::shared_future<void> gate = release.get_future().share();
    std::promise<void> started;
    WorkerPool pool;
    ASSERT_EQ(pool.Start(1), 1u);
    ASSERT_TRUE(pool.Submit(1, [&] {
      started.set_value();
      gate.wait();
      log.Entry("long")();
    }));
    started.get_future().wait();
    auto longSource = std::make_shared<FakeSource>(log.Entry("long"));
    auto shortSource = std::make_shared<FakeSource>(log.Entry("short"));
    if (c.longQueueInSource) {
      ASSERT_TRUE(pool.AddSource(1, longSource));
      longSource->Publish(10);
    } else {
      for (int i = 0; i < 10; ++i) ASSERT_TRUE(pool.Submit(1, log.Entry("long")));
    }
    if (c.shortInSource) {
      ASSERT_TRUE(pool.AddSource(2, shortSource));
      shortSource->Publish();
    } else {
      ASSERT_TRUE(pool.Submit(2, log.Entry("short")));
    }
    release.set_value();
    ASSERT_TRUE(log.WaitFor(12)) << "only " << log.names().size()
                                 << " of 12 requests ran: a client's queued requests were left out of the turns";
    const auto names = log.names();
    const auto at = std::find(names.begin(), names.end(), "short") - names.begin();
    EXPECT_LE(at, 2) << "the short request ran after " << at << " long ones";
    pool.Stop();
  }
}

TEST(WorkerPoolSleep, AnIdlePoolTakesNoProcessorTimeAndADoorbellWakesIt) {
  Log log;
  WorkerPool pool;
  ASSERT_EQ(pool.Start(2), 2u);
  std::vector<std::shared_ptr<FakeSource>> sources;
  for (int i = 0; i < 3; ++i) {
    sources.push_back(std::make_shared<FakeSource>(log.Entry("job")));
    ASSERT_TRUE(pool.AddSource(static_cast<std::uint64_t>(i + 1), sources.back()));
  }
  for (int round = 1; round <= 3; ++round) {
    std::this_thread::sleep_for(50ms);  // past any spinning
    const double before = ProcessCpuSeconds();
    std::this_thread::sleep_for(500ms);
    EXPECT_LT(ProcessCpuSeconds() - before, 0.02) << "processor seconds an idle pool took in half a second";
    sources[static_cast<std::size_t>(round - 1)]->Publish();
    ASSERT_TRUE(log.WaitFor(static_cast<std::size_t>(round)));
  }
  pool.Stop();
}

// Sessions that come and go change the sources: a few of a hundred sleeping workers
// wake for each change, and the pool still wakes for the doorbell of a source added
// while every worker slept.
TEST(WorkerPoolSleep, AChangeOfTheSourcesWakesAFewOfAHundredSleepers) {
  constexpr int kWorkers = 100;
  constexpr int kChanges = 100;
  Log log;
  WorkerPool pool;
  ASSERT_EQ(pool.Start(kWorkers), static_cast<unsigned>(kWorkers));
  std::this_thread::sleep_for(100ms);  // every worker asleep, with no source to watch
  auto watched = std::make_shared<FakeSource>(log.Entry("job"));
  ASSERT_TRUE(pool.AddSource(1, watched));
  std::this_thread::sleep_for(20ms);
  const int before = watched->looks();
  for (int i = 0; i < kChanges / 2; ++i) {
    ASSERT_TRUE(pool.AddSource(2, std::make_shared<FakeSource>([] {})));
    std::this_thread::sleep_for(1ms);
    pool.RemoveSource(2);
    std::this_thread::sleep_for(1ms);
  }
  std::this_thread::sleep_for(50ms);
  const int looks = watched->looks() - before;
  EXPECT_LT(looks, kChanges * 5) << "workers took the doorbells on again " << looks << " times for " << kChanges
                                 << " changes of the sources";
  watched->Publish();
  EXPECT_TRUE(log.WaitFor(1)) << "the doorbell woke no worker";
  pool.Stop();
}

TEST(WorkerPoolSleep, ASourceThatRingsForNothingIsNoLongerListenedTo) {
  WorkerPool pool;
  ASSERT_EQ(pool.Start(1), 1u);
  auto noisy = std::make_shared<FakeSource>([] {});
  ASSERT_TRUE(pool.AddSource(1, noisy));
  for (int i = 0; i < 400 && !noisy->Ignored(); ++i) {
    std::this_thread::sleep_for(1ms);
    noisy->Ring();
  }
  EXPECT_TRUE(noisy->Ignored()) << noisy->vain() << " rings counted in vain";
  std::this_thread::sleep_for(50ms);
  // The rings cost the ringing thread its system calls; no worker wakes for them.
  const double before = OtherThreadsCpuSeconds();
  for (int i = 0; i < 10000; ++i) noisy->Ring();
  std::this_thread::sleep_for(100ms);
  EXPECT_LT(OtherThreadsCpuSeconds() - before, 0.01) << "processor seconds the workers took for 10000 rings";
  pool.Stop();
}

TEST(WorkerPoolSleep, AnIgnoredSourcesNextRequestRunsAndItIsWatchedAgain) {
  Log log;
  WorkerPool pool;
  ASSERT_EQ(pool.Start(4), 4u);
  auto noisy = std::make_shared<FakeSource>(log.Entry("job"));
  ASSERT_TRUE(pool.AddSource(1, noisy));
  for (int i = 0; i < 400 && !noisy->Ignored(); ++i) {
    std::this_thread::sleep_for(1ms);
    noisy->Ring();
  }
  ASSERT_TRUE(noisy->Ignored());
  std::this_thread::sleep_for(50ms);
  const auto start = std::chrono::steady_clock::now();
  noisy->Publish();
  ASSERT_TRUE(log.WaitFor(1));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
  EXPECT_FALSE(noisy->Ignored()) << "watched again once a request came";
  std::this_thread::sleep_for(50ms);
  noisy->Publish();
  EXPECT_TRUE(log.WaitFor(2));
  pool.Stop();
}

}  // namespace
