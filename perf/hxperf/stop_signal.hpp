#pragma once
// SIGINT and SIGTERM as a request to stop: a pipe that becomes readable, so that a
// command can wait for its next sample or connection and for the request at once.
#include <chrono>

namespace hx::hxperf {

class StopSignal {
 public:
  StopSignal();   // installs the handlers; one at a time per process
  ~StopSignal();  // restores the previous handlers
  StopSignal(const StopSignal&) = delete;
  StopSignal& operator=(const StopSignal&) = delete;

  int fd() const;  // readable once a stop was requested
  bool requested() const;
  // Waits for `duration` or a stop request; false when a stop was requested.
  bool Sleep(std::chrono::milliseconds duration) const;
};

}  // namespace hx::hxperf
