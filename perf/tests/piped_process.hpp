#pragma once
// A program run by a test with its stdin and stdout on pipes, driven line by line.
// Its stderr goes to the test's stderr.
#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace hx::perf::testing {

class PipedProcess {
 public:
  explicit PipedProcess(const std::vector<std::string>& argv);
  ~PipedProcess();  // a process still running is killed
  PipedProcess(const PipedProcess&) = delete;
  PipedProcess& operator=(const PipedProcess&) = delete;

  void Send(const std::string& line);  // adds the newline
  // The next line without its newline; empty at the end of the output.
  std::optional<std::string> ReadLine();
  std::string ReadRest();
  void CloseInput();
  void Signal(int signal) const;
  int Wait();  // exit status, or 128 + the signal that ended it

 private:
  pid_t pid_ = -1;
  int in_ = -1;
  int out_ = -1;
  std::string pending_;
};

}  // namespace hx::perf::testing
