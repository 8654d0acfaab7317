#include "hx/platform/blocking_call.hpp"

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

namespace hx::platform {

namespace {

thread_local ThreadWaiter* tWaiter = nullptr;

// Work that answers within this time is waited for without the waiter: most driver
// calls take well under a millisecond, and the caller's events stay where they are.
constexpr std::chrono::milliseconds kQuietWait{25};

// What the helper thread and the waiting thread share; the helper may outlive neither.
struct Shared {
  std::mutex mutex;
  std::condition_variable changed;
  bool done = false;
  std::exception_ptr failure;
};

}  // namespace

void SetThreadWaiter(ThreadWaiter* waiter) { tWaiter = waiter; }

ThreadWaiter* CurrentThreadWaiter() { return tWaiter; }

void RunBlockingWork(const std::function<void()>& work) {
  ThreadWaiter* waiter = tWaiter;
  if (waiter == nullptr) {
    work();
    return;
  }
  auto shared = std::make_shared<Shared>();
  std::thread helper([&work, shared, waiter] {
    std::exception_ptr failure;
    try {
      work();
    } catch (...) {
      failure = std::current_exception();
    }
    {
      std::lock_guard lock(shared->mutex);
      shared->done = true;
      shared->failure = failure;
    }
    shared->changed.notify_all();
    waiter->Wake();
  });
  bool done = false;
  {
    std::unique_lock lock(shared->mutex);
    done = shared->changed.wait_for(lock, kQuietWait, [&] { return shared->done; });
  }
  if (!done) {
    waiter->WaitUntil([&] {
      std::lock_guard lock(shared->mutex);
      return shared->done;
    });
  }
  helper.join();
  if (shared->failure) std::rethrow_exception(shared->failure);
}

}  // namespace hx::platform
