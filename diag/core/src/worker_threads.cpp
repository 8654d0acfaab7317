// The throughput tests' worker threads: done events, exit codes, and the page's
// report of them.
#include "hx/diag/worker_threads.hpp"

#include <optional>
#include <system_error>
#include <thread>

#include "hx/diag/diag_page.hpp"
#include "hx/diag/log_format.hpp"
#include "hx/platform/blocking_call.hpp"

namespace hx::diag {

// Runs each given function on a thread of its own and keeps its return value as that worker's exit
// code. Start launches the threads, WaitAllDone waits for their events, and Finish joins them,
// logs missing or non-zero codes and empties the list. The destructor joins whatever is left and
// reports nothing.
struct WorkerThreads::Worker {
  Body body;
  ManualResetEvent done;
  std::thread thread;
  std::optional<std::uint32_t> exitCode;  // set before done; empty when the thread never ran

  void Run() {
    exitCode = body();
    done.Set();
  }
};

WorkerThreads::WorkerThreads() = default;

WorkerThreads::~WorkerThreads() { JoinQuietly(); }

void WorkerThreads::JoinQuietly() {
  for (auto& worker : workers_) {
    if (worker->thread.joinable()) worker->thread.join();
  }
  workers_.clear();
}

void WorkerThreads::Start(std::vector<Body> bodies) {
  for (auto& body : bodies) {
    auto worker = std::make_unique<Worker>();
    worker->body = std::move(body);
    workers_.push_back(std::move(worker));
  }
  // Threads start only once workers_ is complete; each one gets the address of its heap-allocated
  // Worker, which does not move.
  for (auto& worker : workers_) {
    try {
      worker->thread = std::thread(&Worker::Run, worker.get());
    } catch (const std::system_error&) {
      // No thread will set this event, and WaitAllDone would wait for ever; the empty exitCode
      // lets Finish report the worker.
      worker->done.Set();
    }
  }
}

void WorkerThreads::WaitAllDone() const {
  platform::RunBlocking([this] {
    for (const auto& worker : workers_) worker->done.Wait();
  });
}

bool WorkerThreads::Finish(CDiagPage& log) {
  bool allZero = true;
  for (auto& worker : workers_) {
    if (worker->thread.joinable()) worker->thread.join();
    if (!worker->exitCode) {
      log.AppendLog("Couldn't get thread error code");
      allZero = false;
    } else if (*worker->exitCode != 0) {
      log.AppendLog(Format("Error code %x returned from thread", *worker->exitCode));
      allZero = false;
    }
  }
  workers_.clear();
  return allZero;
}

}  // namespace hx::diag
