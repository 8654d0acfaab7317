#pragma once
// Calls into the management library on a thread of their own, so that a query
// waits for the driver a bounded time: the SNMP master drops a sub-agent that does
// not answer within its AgentX timeout, and a driver that does not answer (stopped,
// swapping, under a debugger) holds a library call for the whole call deadline.
//
// Invariant: at most one job is in flight, and jobs run one after the other on the
// worker thread, so that the library's calls stay serialised. A job that the driver
// holds past its caller's patience goes on to its end there; while it runs longer
// than a patience, no caller waits for it: Run refuses at once.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

namespace hx::snmpagent {

class LibraryWorker {
 public:
  LibraryWorker();
  ~LibraryWorker();  // Stop()
  LibraryWorker(const LibraryWorker&) = delete;
  LibraryWorker& operator=(const LibraryWorker&) = delete;

  // Runs job on the worker thread and waits for it at most `patience` (counting the
  // wait for the job before it). True when it ended in time; false when it did not
  // or was not run. What a job writes must outlive a false return: a job that ends
  // late writes after Run returned.
  bool Run(std::function<void()> job, std::chrono::milliseconds patience);
  // Waits for the job in flight (a driver that does not answer holds it up to the
  // call deadline) and ends the thread; Run refuses every job afterwards. Before the
  // library is stopped: a late TmxInitializeHx would start its event delivery again.
  void Stop();

 private:
  void Work();

  std::mutex mutex_;
  std::condition_variable changed_;
  std::function<void()> job_;   // handed over, not yet taken
  bool busy_ = false;           // a job is handed over or running
  std::uint64_t finished_ = 0;  // jobs that ended
  std::chrono::steady_clock::time_point started_;
  bool stop_ = false;
  std::thread thread_;
};

}  // namespace hx::snmpagent
