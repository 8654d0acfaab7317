#pragma once
// Work that blocks its thread until something outside answers: a driver call, the end
// of worker threads. A thread that must stay responsive meanwhile (the desktop
// program's user-interface thread) installs a ThreadWaiter for itself; RunBlocking then
// runs the work on a helper thread while the waiter keeps the calling thread's own
// events going, and returns what the work returned once it is done. On a thread
// without a waiter the work simply runs there.
#include <exception>
#include <functional>
#include <optional>
#include <type_traits>
#include <utility>

namespace hx::platform {

class ThreadWaiter {
 public:
  virtual ~ThreadWaiter() = default;
  // On the waiting thread: returns once finished() holds, doing that thread's other
  // work meanwhile. It may be entered again by that work (waits nest).
  virtual void WaitUntil(const std::function<bool()>& finished) = 0;
  // From any thread: finished() of a wait may have become true.
  virtual void Wake() = 0;
};

// The calling thread's waiter (nullptr: none). It must outlive its installation.
void SetThreadWaiter(ThreadWaiter* waiter);
ThreadWaiter* CurrentThreadWaiter();

// Runs `work` as described above; an exception it throws reaches the caller.
void RunBlockingWork(const std::function<void()>& work);

template <typename Work>
auto RunBlocking(Work&& work) -> std::invoke_result_t<Work&> {
  using Result = std::invoke_result_t<Work&>;
  if (CurrentThreadWaiter() == nullptr) return work();
  if constexpr (std::is_void_v<Result>) {
    RunBlockingWork(work);
  } else {
    std::optional<Result> result;
    RunBlockingWork([&] { result.emplace(work()); });
    return std::move(*result);
  }
}

}  // namespace hx::platform
