#pragma once
// The worker threads of hxdiag's throughput tests. Each worker runs its body on a
// thread of its own, keeps the body's exit code and then sets its done event. The
// page's thread waits for every done event, then for each thread's end, and alone
// logs what the exit codes say.
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace hx::diag {

class CDiagPage;

class WorkerThreads {
 public:
  using Body = std::function<std::uint32_t()>;

  WorkerThreads();
  ~WorkerThreads();  // waits for the threads still running (their bodies must be ending)
  WorkerThreads(const WorkerThreads&) = delete;
  WorkerThreads& operator=(const WorkerThreads&) = delete;

  // Starts one thread per body, in order. A thread that cannot be started counts as
  // done, with an exit code that cannot be read.
  void Start(std::vector<Body> bodies);
  // Waits, without a time limit, until every worker's done event is set (through
  // platform::RunBlocking: a user-interface thread goes on with its events).
  void WaitAllDone() const;
  // Waits for each thread's end, in order, and logs "Couldn't get thread error code"
  // for an exit code that cannot be read and "Error code %x returned from thread" for
  // one that is not 0; then forgets the workers. True when every exit code was 0.
  bool Finish(CDiagPage& log);
  // Waits for each thread's end and forgets the workers, reporting nothing.
  void JoinQuietly();

  std::size_t size() const { return workers_.size(); }

 private:
  struct Worker;
  std::vector<std::unique_ptr<Worker>> workers_;
};

}  // namespace hx::diag
