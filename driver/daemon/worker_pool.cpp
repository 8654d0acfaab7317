#include "worker_pool.hpp"

#include <algorithm>
#include <chrono>
#include <climits>
#include <system_error>

#include "hx/devaccess/futex.hpp"
#include "hx/devaccess/shared_region.hpp"

namespace hx::driver {

using devaccess::FutexWaiter;
using Clock = std::chrono::steady_clock;

namespace {

// How long an idle worker looks for work before it sleeps: long enough to catch the
// next request of a busy client (an RSA signer's comes 40 to 60 us after its answer,
// a TLS server's one handshake later, 0.4 to 0.5 ms for one nginx worker), since a
// sleeping worker takes 30 to 40 us to wake on a virtual machine, which the request
// waits for; short enough that an idle pool costs nothing. One worker spins at a time.
constexpr auto kSpin = std::chrono::microseconds(1000);

void RunGuarded(const WorkerPool::Task& task) {
  try {
    task();
  } catch (...) {  // a task answers its own failures; nothing may end a worker
  }
}

std::atomic_ref<std::uint32_t> Atomic(std::uint32_t& word) { return std::atomic_ref<std::uint32_t>(word); }

}  // namespace

// The key engine's other unit on a worker: the pool's RunBeside.
class WorkerPool::BesideUnit final : public engines::HalfUnit {
 public:
  explicit BesideUnit(WorkerPool& pool) : pool_(pool) {}
  bool TryStart(std::function<void()> half) override { return pool_.RunBeside(std::move(half)); }

 private:
  WorkerPool& pool_;
};

namespace {
// The pool the calling thread works for (null: not a worker).
thread_local WorkerPool* tPool = nullptr;
}  // namespace

WorkerPool::WorkerPool() = default;
WorkerPool::~WorkerPool() { Stop(); }

engines::HalfUnit* WorkerPool::WorkerHalfUnit() { return tPool != nullptr ? tPool->besideUnit_.get() : nullptr; }

unsigned WorkerPool::Start(unsigned threads) {
  if (threads == 0) threads = std::max(1u, std::thread::hardware_concurrency());
  if (workBeside_ && !besideUnit_) besideUnit_ = std::make_unique<BesideUnit>(*this);
  for (unsigned i = 0; i < threads; ++i) {
    try {
      threads_.emplace_back(&WorkerPool::Work, this);
    } catch (const std::system_error&) {
      break;
    } catch (const std::bad_alloc&) {
      break;
    }
  }
  started_ = this->threads();
  return this->threads();
}

void WorkerPool::SetWatchPage(void* page) {
  watchWord_ = page ? devaccess::shared::WordAt(page, devaccess::shared::kWatchedOffset) : nullptr;
  busyWord_ = page ? devaccess::shared::WordAt(page, devaccess::shared::kBusyOffset) : nullptr;
}

void WorkerPool::WakeOne() {
  std::uint32_t& word = sleepers_ > bellSleepers_ ? wakeWord_ : bellsWord_;
  Atomic(word).fetch_add(1);
  devaccess::FutexWake(&word, 1, false);
}

void WorkerPool::WakeBellSleepers() {
  Atomic(bellsWord_).fetch_add(1);
  devaccess::FutexWake(&bellsWord_, INT_MAX, false);
  // Too few of them: another sleeper takes the doorbells on.
  if (bellSleepers_ < kBellWatchers && sleepers_ > bellSleepers_) {
    Atomic(wakeWord_).fetch_add(1);
    devaccess::FutexWake(&wakeWord_, 1, false);
  }
}

bool WorkerPool::Submit(std::uint64_t client, Task task) {
  if (threads_.empty()) return false;
  try {
    platform::MutexLock lock(mutex_);
    if (stopping_) return false;
    Client& c = clients_[client];
    c.tasks.push_back(std::move(task));
    if (!c.inTurn) {
      try {
        turns_.push_back(client);
      } catch (...) {
        c.tasks.pop_back();
        throw;
      }
      c.inTurn = true;
    }
    queued_.fetch_add(1);
    // A spinning worker sees the task by itself.
    if (!spinning_ && sleepers_ > 0) WakeOne();
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

bool WorkerPool::RunBeside(Task task) {
  if (!besideUnit_) return false;
  try {
    platform::MutexLock lock(mutex_);
    // The worker that asks is running; another must be idle, and not already promised.
    if (stopping_ || running_ + beside_.size() >= started_.load()) return false;
    beside_.push_back(std::move(task));
    queued_.fetch_add(1);
    if (!spinning_ && sleepers_ > 0) WakeOne();
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

bool WorkerPool::AddSource(std::uint64_t client, std::shared_ptr<WorkSource> source) {
  try {
    platform::MutexLock lock(mutex_);
    if (stopping_ || sourceCount_ >= kMaxSources) return false;
    Client& c = clients_[client];
    if (c.source) return false;
    c.source = std::move(source);
    ++sourceCount_;
    sourcesVersion_.fetch_add(1);
    // The sleepers on the doorbells take the new one into what they sleep on.
    WakeBellSleepers();
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

void WorkerPool::RemoveSource(std::uint64_t client) {
  {
    platform::MutexLock lock(mutex_);
    auto it = clients_.find(client);
    if (it == clients_.end() || !it->second.source) return;
    it->second.source.reset();
    --sourceCount_;
    if (it->second.tasks.empty() && !it->second.inTurn) clients_.erase(it);
    sourcesVersion_.fetch_add(1);
    // The sleepers on the doorbells let go of its doorbell (and with it of its memory).
    WakeBellSleepers();
  }
}

std::optional<WorkerPool::Job> WorkerPool::NextJob() {
  ForSources();
  if (!beside_.empty()) {
    Job job{std::move(beside_.front()), {}};
    beside_.pop_front();
    queued_.fetch_sub(1);
    return job;
  }
  // Sources with a request waiting join the turns; an ignored one only when it is time
  // to look into it again.
  const auto now = Clock::now();
  const bool look = now >= nextLook_;
  if (look) nextLook_ = now + kIgnoredLook;
  for (auto& [id, c] : clients_) {
    if (c.source && !c.inTurn && (look || !c.source->Ignored()) && c.source->Pending()) {
      turns_.push_back(id);
      c.inTurn = true;
    }
  }
  while (!turns_.empty()) {
    const std::uint64_t id = turns_.front();
    auto it = clients_.find(id);
    if (it == clients_.end()) {
      turns_.pop_front();
      continue;
    }
    Client& c = it->second;
    std::optional<Job> job;
    if (!c.tasks.empty()) {
      job = Job{std::move(c.tasks.front()), {}};
      c.tasks.pop_front();
      queued_.fetch_sub(1);
    } else if (c.source) {
      job = c.source->Take();
      if (!job) c.source->RangInVain();  // it looked as if a request waited
    }
    if (!c.tasks.empty() || (c.source && !c.source->Ignored() && c.source->Pending())) {
      // Its next request waits for every other client's turn.
      turns_.splice(turns_.end(), turns_, turns_.begin());
    } else {
      turns_.pop_front();
      c.inTurn = false;
      if (!c.source) clients_.erase(it);
    }
    if (job) return job;
  }
  return std::nullopt;
}

bool WorkerPool::AnyPending() {
  ForSources();
  if (queued_.load() > 0) return true;
  for (auto& [id, c] : clients_) {
    if (c.source && !c.source->Ignored() && c.source->Pending()) return true;
  }
  return false;
}

void WorkerPool::Watch(bool on) {
  if (watchWord_) std::atomic_ref<std::uint32_t>(*watchWord_).store(on ? 1 : 0, std::memory_order_seq_cst);
  // Ordered before the looks that follow: a client that publishes and then reads the
  // word either sees it cleared (and rings) or is seen.
  std::atomic_thread_fence(std::memory_order_seq_cst);
}

bool WorkerPool::Spin() {
  ForSources();
  std::vector<std::shared_ptr<WorkSource>> sources;
  try {
    for (auto& [id, c] : clients_) {
      if (c.source && !c.source->Ignored()) sources.push_back(c.source);
    }
  } catch (const std::bad_alloc&) {
    return false;
  }
  const unsigned long version = sourcesVersion_.load();
  mutex_.unlock();
  const auto until = Clock::now() + kSpin;
  bool found = false;
  for (unsigned turn = 0; !found; ++turn) {
    found = queued_.load(std::memory_order_relaxed) > 0 || stopRequested_.load(std::memory_order_relaxed) ||
            sourcesVersion_.load(std::memory_order_relaxed) != version;
    for (std::size_t i = 0; i < sources.size() && !found; ++i) found = sources[i]->Pending();
    if (found || (turn % 16 == 15 && Clock::now() >= until)) break;
    devaccess::CpuRelax();
  }
  sources.clear();
  mutex_.lock();
  return found;
}

void WorkerPool::Sleep() {
  ForSources();
  // A few sleepers sleep on the doorbells (and on bellsWord_, which the sources'
  // changes move), the others on wakeWord_ alone: a change of the sources wakes only
  // the few, however many workers there are.
  const bool watcher = bellSleepers_ < kBellWatchers && sourceCount_ > 0 && devaccess::FutexWaitAnySupported();
  std::vector<FutexWaiter> waiters;
  std::vector<std::shared_ptr<WorkSource>> held;  // keeps the doorbells mapped while asleep
  bool anyIgnored = false;
  try {
    waiters.reserve(watcher ? devaccess::kMaxFutexWaiters : 1);
    if (watcher) held.reserve(devaccess::kMaxFutexWaiters);
    waiters.push_back(watcher ? FutexWaiter{&bellsWord_, Atomic(bellsWord_).load(), false}
                              : FutexWaiter{&wakeWord_, Atomic(wakeWord_).load(), false});
    for (auto& [id, c] : clients_) {
      if (!c.source) continue;
      if (c.source->Ignored()) {
        anyIgnored = true;
        continue;
      }
      if (!watcher) continue;
      std::uint32_t* bell = c.source->Doorbell();
      if (!bell || waiters.size() == devaccess::kMaxFutexWaiters) continue;
      waiters.push_back({bell, std::atomic_ref<std::uint32_t>(*bell).load(), true});
      held.push_back(c.source);
    }
  } catch (const std::bad_alloc&) {
    return;  // looks again at once
  }
  // One sleeper wakes for the next look into the ignored sources; the others sleep on.
  const bool looker = anyIgnored && !looking_;
  std::chrono::nanoseconds timeout(-1);
  if (looker) {
    looking_ = true;
    timeout = std::max(std::chrono::nanoseconds(0), nextLook_ - Clock::now());
  }
  ++sleepers_;
  if (watcher) ++bellSleepers_;
  // What arrived while the doorbells were read is seen here, or rings one of them.
  const bool pending = AnyPending();
  mutex_.unlock();
  if (!pending) {
    if (watcher) {
      devaccess::FutexWaitAny(waiters, timeout);
    } else {
      devaccess::FutexWait(&wakeWord_, waiters[0].expected, timeout, false);
    }
  }
  mutex_.lock();
  --sleepers_;
  if (looker) looking_ = false;
  if (!watcher) return;
  --bellSleepers_;
  // The last sleeper on the doorbells hands them to another sleeper, which takes them
  // (and the doorbells of the moment) on when it sleeps again.
  if (bellSleepers_ == 0 && sleepers_ > 0) WakeOne();
  // A doorbell that rang for no request counts against its client, once.
  for (std::size_t i = 1; i < waiters.size(); ++i) {
    const std::uint32_t value = std::atomic_ref<std::uint32_t>(*waiters[i].word).load();
    if (value != waiters[i].expected) held[i - 1]->HeardDoorbell(value);
  }
}

void WorkerPool::Work() {
  tPool = this;
  platform::MutexLock lock(mutex_);
  bool watching = false;  // this worker is the one that spins
  auto stopWatching = [&]() REQUIRES(mutex_) {
    if (!watching) return;
    watching = false;
    spinning_ = false;
    Watch(false);
    // Requests published while the watch word was set rang no doorbell.
    if (sleepers_ > 0 && AnyPending()) WakeOne();
  };
  while (!stopping_) {
    if (auto job = NextJob()) {
      // Another worker looks after the sources while this job runs.
      stopWatching();
      ++running_;
      lock.unlock();
      if (busyWord_) Atomic(*busyWord_).fetch_add(1, std::memory_order_relaxed);
      RunGuarded(job->compute);
      if (busyWord_) Atomic(*busyWord_).fetch_sub(1, std::memory_order_relaxed);
      lock.lock();
      --running_;
      // Watching again before the answer goes out: the client's next request then
      // finds a watcher and needs no doorbell.
      if (!spinning_ && !stopping_) watching = spinning_ = true, Watch(true);
      if (job->answer) {
        lock.unlock();
        RunGuarded(job->answer);
        lock.lock();
      }
      continue;
    }
    if (!spinning_) watching = spinning_ = true, Watch(true);
    if (watching && Spin()) continue;
    stopWatching();
    if (stopping_) break;
    Sleep();
  }
  stopWatching();
}

void WorkerPool::Stop() {
  {
    platform::MutexLock lock(mutex_);
    stopping_ = true;
    stopRequested_ = true;
  }
  for (std::uint32_t* word : {&wakeWord_, &bellsWord_}) {
    Atomic(*word).fetch_add(1);
    devaccess::FutexWake(word, INT_MAX, false);
  }
  for (auto& thread : threads_) {
    if (thread.joinable()) thread.join();
  }
  threads_.clear();
  platform::MutexLock lock(mutex_);  // uncontended: no worker is left
  clients_.clear();
  beside_.clear();
  turns_.clear();
  queued_ = 0;
  sourceCount_ = 0;
}

}  // namespace hx::driver
