#pragma once
// Running code and programs in child processes from tests.
#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

namespace hx::platform::testing {

// Exit status of a finished child: its exit code, or 128 + the signal that ended it.
int WaitForChild(pid_t pid);

// Forks; the child runs body and exits with its result without returning to the test.
pid_t StartChild(const std::function<int()>& body);
int RunInChild(const std::function<int()>& body);

// What body writes to stderr (file descriptor 2), run in a child process.
std::string StderrOf(const std::function<void()>& body);

struct ProgramResult {
  int status = -1;  // as WaitForChild reports it
  std::string out;
  std::string err;
};
// Runs a program (argv[0] is its path) with the test's environment.
ProgramResult RunProgram(const std::vector<std::string>& argv);

}  // namespace hx::platform::testing
