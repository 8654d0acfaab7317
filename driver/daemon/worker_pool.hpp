#pragma once
// A fixed set of threads for the boards' computations. Work comes from two kinds of
// client: tasks queued for a client (requests that arrived on a socket), and work
// sources the workers look into themselves (a session's shared region, where requests
// wait in slots). The clients with work take turns, one request each, so a client
// with a long queue cannot hold back another's request for longer than one turn of
// each client ahead of it.
//
// Up to kBellWatchers idle workers sleep on a futex word of the pool's own and on every
// source's doorbell at once (futex_waitv), the other idle workers on another word of
// the pool's alone: a client whose request finds nobody watching rings its doorbell,
// and a session that comes or goes wakes those few, however many workers there are.
// Whenever a worker sleeps, one sleeps on the doorbells or is on its way to. One idle
// worker at a time spins up to a millisecond before it sleeps, looking at the sources
// and the queues; while it does, the watch word says so and clients need not ring.
// Nothing spins for longer: an idle pool takes no processor time.
//
// A worker's request may also hand part of its work to an idle worker (RunBeside: a
// CRT request's second half), which takes it before any client's next request.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "hx/engines/key_engine.hpp"
#include "hx/platform/mutex.hpp"

namespace hx::driver {

class WorkSource;

// The pool's lock as a work source sees it (WorkSource): the pool calls the source's
// methods that want it with its lock held, and it guards the source's part of the
// turns. A pool holding its lock says so (WorkerPool::ForSources), and so does a thread
// that looks into a source while no worker runs.
inline constexpr platform::ThreadRole kPoolLock;

class WorkerPool {
 public:
  using Task = std::function<void()>;
  // One request's work: computed on a worker, then answered. A worker that is about to
  // watch the sources again says so (the watch word) before it answers, so that the
  // client's next request needs no doorbell.
  struct Job {
    Task compute;
    Task answer;  // may be empty
  };

  WorkerPool();
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Starts up to `threads` workers (0: one per CPU) and answers how many started: a
  // thread the system refuses is left out, never fatal.
  unsigned Start(unsigned threads);
  unsigned threads() const { return static_cast<unsigned>(threads_.size()); }

  // Queues a task for `client`. False when there is no worker or the queue cannot
  // grow; the task is then not run.
  bool Submit(std::uint64_t client, Task task) EXCLUDES(mutex_);

  // Whether a worker's request may hand part of its work to an idle worker (a CRT
  // request's second half: RunBeside); on unless told otherwise before Start.
  void SetWorkBeside(bool allowed) { workBeside_ = allowed; }
  // Runs `task` on an idle worker, before any client's next request, and answers true;
  // false when no worker is idle (or work beside is off), and the task is not run.
  bool RunBeside(Task task) EXCLUDES(mutex_);
  // The pool's unit for the key engine's HalfUnit on one of its own workers (RunBeside);
  // null on any other thread or when work beside is off.
  static engines::HalfUnit* WorkerHalfUnit();

  // Work sources, one per client at most. A removed source is not looked into again,
  // though a job already taken from it may still run.
  bool AddSource(std::uint64_t client, std::shared_ptr<WorkSource> source) EXCLUDES(mutex_);
  void RemoveSource(std::uint64_t client) EXCLUDES(mutex_);
  // The page clients read to know whether a worker watches the sources and how many
  // are computing (shared memory, shared::kWatchedOffset and kBusyOffset; null: none).
  void SetWatchPage(void* page);
  // The most sources whose doorbells the workers can sleep on.
  static constexpr std::size_t kMaxSources = 127;
  // How often an ignored source is looked into: the longest its client's next request
  // waits before it is watched again.
  static constexpr std::chrono::milliseconds kIgnoredLook{20};

  // Ends the workers once their current tasks are done; queued tasks are dropped.
  void Stop() EXCLUDES(mutex_);

 private:
  // A client with work: tasks queued for it, a source to look into, or both.
  struct Client {
    std::deque<Task> tasks;
    std::shared_ptr<WorkSource> source;
    bool inTurn = false;  // in turns_
  };

  void Work() EXCLUDES(mutex_);
  // The next job in turn, taken under the lock; empty when there is none.
  std::optional<Job> NextJob() REQUIRES(mutex_);
  bool AnyPending() REQUIRES(mutex_);
  void Watch(bool on);
  // Spins a few microseconds looking for work, the lock released meanwhile; whether
  // anything turned up.
  bool Spin() REQUIRES(mutex_);
  // Sleeps until woken or the next look into the ignored sources, the lock released.
  void Sleep() REQUIRES(mutex_);
  void WakeOne() REQUIRES(mutex_);
  // The sources changed: wakes the sleepers on the doorbells, and another sleeper when
  // they are too few.
  void WakeBellSleepers() REQUIRES(mutex_);
  // The pool's lock is the lock the sources' methods want (kPoolLock).
  void ForSources() const REQUIRES(mutex_) ASSERT_CAPABILITY(kPoolLock) {}

  platform::Mutex mutex_;
  std::map<std::uint64_t, Client> clients_ GUARDED_BY(mutex_);
  std::deque<Task> beside_ GUARDED_BY(mutex_);  // RunBeside's tasks, taken before any client's
  unsigned running_ GUARDED_BY(mutex_) = 0;     // workers running a job
  std::atomic<unsigned> started_{0};            // workers started
  bool workBeside_ = true;                      // set before Start
  class BesideUnit;
  std::unique_ptr<BesideUnit> besideUnit_;
  // Each client with work once, in turn (moved, never reallocated).
  std::list<std::uint64_t> turns_ GUARDED_BY(mutex_);
  std::size_t sourceCount_ GUARDED_BY(mutex_) = 0;
  std::atomic<std::size_t> queued_{0};                                   // tasks queued, for spinning without the lock
  std::atomic<unsigned long> sourcesVersion_{0};                         // counts the changes of the sources
  bool spinning_ GUARDED_BY(mutex_) = false;                             // one worker spins at a time
  bool looking_ GUARDED_BY(mutex_) = false;                              // one sleeper wakes in time for the next look
  std::chrono::steady_clock::time_point nextLook_ GUARDED_BY(mutex_){};  // into the ignored sources
  bool stopping_ GUARDED_BY(mutex_) = false;
  std::atomic<bool> stopRequested_{false};
  // Sleepers on the doorbells at most: a ring wakes one of them, a change of the sources
  // all of them.
  static constexpr unsigned kBellWatchers = 2;
  std::uint32_t wakeWord_ = 0;   // futex (private): tasks queued, stopping, doorbells handed on
  std::uint32_t bellsWord_ = 0;  // futex (private) of the sleepers on the doorbells: sources changed
  unsigned sleepers_ GUARDED_BY(mutex_) = 0;
  unsigned bellSleepers_ GUARDED_BY(mutex_) = 0;  // of the sleepers, those on the doorbells
  // Set before Start(), read by the workers (atomically, where they point).
  std::uint32_t* watchWord_ = nullptr;
  std::uint32_t* busyWord_ = nullptr;
  std::vector<std::thread> threads_;  // the owner's: the thread that starts, stops and submits
};

// Work a worker finds by looking (a session's shared region). Pending() and Doorbell()
// may be called by any thread without the pool's lock; the others are called with it
// held (kPoolLock).
class WorkSource {
 public:
  virtual ~WorkSource() = default;
  // Whether a request may be waiting: a cheap look, never taking it.
  virtual bool Pending() = 0;
  // Takes one waiting request; empty when there is none after all.
  virtual std::optional<WorkerPool::Job> Take() REQUIRES(kPoolLock) = 0;
  // The futex word a client rings when no worker watches; null: none. Its value when
  // a worker last looked (so that a ring since then is not slept through).
  virtual std::uint32_t* Doorbell() = 0;
  // A worker woke to find the doorbell at `value`, changed since it fell asleep. Any
  // number of workers may find the same ring: it counts once, and only when no request
  // waits.
  virtual void HeardDoorbell(std::uint32_t value) REQUIRES(kPoolLock) = 0;
  // The source claimed work and had no request to take.
  virtual void RangInVain() REQUIRES(kPoolLock) = 0;
  // A source that rang or claimed work in vain again and again (it can only be
  // hostile) is neither watched nor slept on; the pool still looks into it now and
  // then (kIgnoredLook), and the first request it finds makes it watched again.
  virtual bool Ignored() REQUIRES(kPoolLock) = 0;
};

}  // namespace hx::driver
