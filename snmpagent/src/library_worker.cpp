#include "library_worker.hpp"

namespace hx::snmpagent {

LibraryWorker::LibraryWorker() : thread_([this] { Work(); }) {}

LibraryWorker::~LibraryWorker() { Stop(); }

void LibraryWorker::Stop() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  changed_.notify_all();
  if (thread_.joinable()) thread_.join();
}

bool LibraryWorker::Run(std::function<void()> job, std::chrono::milliseconds patience) {
  const auto now = std::chrono::steady_clock::now();
  const auto deadline = now + patience;
  std::unique_lock lock(mutex_);
  // A job that has run longer than a patience already is held up by the driver:
  // waiting for it would only spend this caller's time too.
  if (busy_ && now - started_ >= patience) return false;
  if (!changed_.wait_until(lock, deadline, [&] { return !busy_ || stop_; }) || stop_) return false;
  job_ = std::move(job);
  busy_ = true;
  started_ = std::chrono::steady_clock::now();
  const std::uint64_t mine = finished_ + 1;
  changed_.notify_all();
  return changed_.wait_until(lock, deadline, [&] { return finished_ >= mine; });
}

void LibraryWorker::Work() {
  std::unique_lock lock(mutex_);
  for (;;) {
    changed_.wait(lock, [&] { return job_ != nullptr || stop_; });
    if (!job_) return;
    std::function<void()> job = std::move(job_);
    job_ = nullptr;
    lock.unlock();
    try {
      job();
    } catch (...) {
      // A job's fault ends that job only.
    }
    lock.lock();
    ++finished_;
    busy_ = false;
    changed_.notify_all();
  }
}

}  // namespace hx::snmpagent
