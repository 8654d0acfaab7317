#pragma once
// SIGTERM and SIGINT as a readable descriptor (a self-pipe), so that a serving loop
// blocked in select() wakes up for them.
namespace hx::agentx {

class StopSignal {
 public:
  StopSignal();  // installs the handlers; throws std::runtime_error without a pipe
  ~StopSignal();
  StopSignal(const StopSignal&) = delete;
  StopSignal& operator=(const StopSignal&) = delete;

  int fd() const;  // readable once a stop signal arrived
};

}  // namespace hx::agentx
