#pragma once
// Programs the provider tests start (openssl's commands), each with a bounded time:
// nothing a test starts can make it hang.
#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace hx::provider::testing {

using Environment = std::vector<std::pair<std::string, std::string>>;

struct ProcessResult {
  int status = -1;  // exit status, or 128 + signal
  bool timedOut = false;
  std::string output;  // stdout and stderr
};

// Runs argv (argv[0] found on PATH) with stdin from /dev/null and `environment` added
// to this process's; killed when it has not ended within `limit`.
ProcessResult RunBounded(const std::vector<std::string>& argv, std::chrono::milliseconds limit,
                         const Environment& environment = {});

// A server running until Stop or destruction. Its stdin is a pipe held open (so that
// openssl s_server does not end at end of input), its output goes to `logFile`.
class ServerProcess {
 public:
  ServerProcess(const std::vector<std::string>& argv, std::filesystem::path logFile,
                const Environment& environment = {});
  ~ServerProcess();
  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;

  // True once the output holds `text`; false when `limit` passes or the server ends.
  bool WaitForOutput(std::string_view text, std::chrono::milliseconds limit) const;
  std::string output() const;
  bool running() const;
  int pid() const { return pid_; }
  // SIGTERM, then SIGKILL when it has not ended within five seconds.
  void Stop();

 private:
  std::filesystem::path logFile_;
  int pid_ = -1;
  mutable bool exited_ = false;  // reaped by running()
  int stdinFd_ = -1;
};

}  // namespace hx::provider::testing
