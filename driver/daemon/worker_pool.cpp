#include "worker_pool.hpp"

#include <algorithm>
#include <system_error>

namespace hx::driver {

WorkerPool::~WorkerPool() { Stop(); }

unsigned WorkerPool::Start(unsigned threads) {
  if (threads == 0) threads = std::max(1u, std::thread::hardware_concurrency());
  for (unsigned i = 0; i < threads; ++i) {
    try {
      threads_.emplace_back(&WorkerPool::Work, this);
    } catch (const std::system_error&) {
      break;
    } catch (const std::bad_alloc&) {
      break;
    }
  }
  return this->threads();
}

bool WorkerPool::Submit(std::uint64_t client, Task task) {
  if (threads_.empty()) return false;
  try {
    std::lock_guard lock(mutex_);
    if (stopping_) return false;
    auto [it, fresh] = queues_.try_emplace(client);
    if (fresh) {
      try {
        turns_.push_back(client);
      } catch (...) {
        queues_.erase(it);
        throw;
      }
    }
    it->second.push_back(std::move(task));
  } catch (const std::bad_alloc&) {
    return false;
  }
  ready_.notify_one();
  return true;
}

void WorkerPool::Work() {
  std::unique_lock lock(mutex_);
  while (true) {
    ready_.wait(lock, [&] { return stopping_ || !turns_.empty(); });
    if (stopping_) return;
    const std::uint64_t client = turns_.front();
    auto it = queues_.find(client);
    Task task = std::move(it->second.front());
    it->second.pop_front();
    if (it->second.empty()) {
      queues_.erase(it);
      turns_.pop_front();
    } else {
      // Its next task waits for every other client's turn.
      turns_.splice(turns_.end(), turns_, turns_.begin());
    }
    lock.unlock();
    try {
      task();
    } catch (...) {  // a task answers its own failures; nothing may end a worker
    }
    lock.lock();
  }
}

void WorkerPool::Stop() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  ready_.notify_all();
  for (auto& thread : threads_) {
    if (thread.joinable()) thread.join();
  }
  threads_.clear();
  queues_.clear();
  turns_.clear();
}

}  // namespace hx::driver
