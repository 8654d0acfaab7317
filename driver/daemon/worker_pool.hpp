#pragma once
// A fixed set of threads for the boards' computations. Work is queued per client and
// the clients take turns, so a client with a long queue cannot hold back another's
// request for longer than one turn of each client ahead of it.
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace hx::driver {

class WorkerPool {
 public:
  using Task = std::function<void()>;

  WorkerPool() = default;
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Starts up to `threads` workers (0: one per CPU) and answers how many started: a
  // thread the system refuses is left out, never fatal.
  unsigned Start(unsigned threads);
  unsigned threads() const { return static_cast<unsigned>(threads_.size()); }

  // Queues a task for `client`. False when there is no worker or the queue cannot
  // grow; the task is then not run.
  bool Submit(std::uint64_t client, Task task);

  // Ends the workers once their current tasks are done; queued tasks are dropped.
  void Stop();

 private:
  void Work();

  std::mutex mutex_;
  std::condition_variable ready_;
  std::map<std::uint64_t, std::deque<Task>> queues_;  // clients with work queued
  std::list<std::uint64_t> turns_;  // each such client once, in turn (moved, never reallocated)
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace hx::driver
