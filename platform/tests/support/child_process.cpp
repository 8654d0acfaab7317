/*
 * Runs functions or programs in forked children and brings back their exit status and output.
 * StartChild and WaitForChild are the base that RunInChild chains, while StderrOf and RunProgram
 * add pipes that Drain empties. Both close the parent's write ends before draining, or end-of-file
 * would never come, and drain before waiting, or a child could block on a full pipe.
 */
#include "child_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

namespace hx::platform::testing {
namespace {

void MakePipe(int fds[2]) {
  // Close-on-exec drops the original descriptors at execv; the copies made by dup2 do not inherit
  // the flag and survive.
  if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
}

// Reads both pipes until each reaches its end.
void Drain(int outFd, std::string* out, int errFd, std::string* err) {
  pollfd fds[2] = {{outFd, POLLIN, 0}, {errFd, POLLIN, 0}};
  std::string* sinks[2] = {out, err};
  int open = (outFd >= 0) + (errFd >= 0);
  // poll skips negative descriptors, which is also how a finished pipe is retired below.
  if (outFd < 0) fds[0].fd = -1;
  if (errFd < 0) fds[1].fd = -1;
  char buffer[65536];
  while (open > 0) {
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      throw std::runtime_error("poll failed");
    }
    for (int i = 0; i < 2; ++i) {
      // Tests for any event, not just POLLIN, because a closed pipe may report only a hang-up; the
      // read then returns 0.
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      const ssize_t got = ::read(fds[i].fd, buffer, sizeof buffer);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) {
        ::close(fds[i].fd);
        fds[i].fd = -1;
        --open;
      } else {
        sinks[i]->append(buffer, static_cast<std::size_t>(got));
      }
    }
  }
}

}  // namespace

int WaitForChild(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  // A child killed by signal 9 gives 137, the same value as a plain exit with 137.
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

pid_t StartChild(const std::function<int()>& body) {
  const pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    int result = 1;
    // An exception must not unwind into the forked copy of the test runner, so it becomes exit
    // code 125.
    try {
      result = body();
    } catch (...) {
      result = 125;
    }
    ::_exit(result);
  }
  return pid;
}

int RunInChild(const std::function<int()>& body) { return WaitForChild(StartChild(body)); }

std::string StderrOf(const std::function<void()>& body) {
  int fds[2];
  MakePipe(fds);
  const pid_t pid = StartChild([&] {
    ::dup2(fds[1], STDERR_FILENO);
    ::close(fds[0]);
    ::close(fds[1]);
    body();
    return 0;
  });
  ::close(fds[1]);
  std::string captured;
  std::string ignored;
  Drain(-1, &ignored, fds[0], &captured);
  WaitForChild(pid);
  return captured;
}

ProgramResult RunProgram(const std::vector<std::string>& argv) {
  int out[2];
  int err[2];
  MakePipe(out);
  MakePipe(err);
  const pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    ::dup2(out[1], STDOUT_FILENO);
    ::dup2(err[1], STDERR_FILENO);
    std::vector<char*> args;
    for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    // execv needs the null terminator. If it fails, the child exits with 127.
    args.push_back(nullptr);
    ::execv(args[0], args.data());
    ::_exit(127);
  }
  ::close(out[1]);
  ::close(err[1]);
  ProgramResult result;
  Drain(out[0], &result.out, err[0], &result.err);
  result.status = WaitForChild(pid);
  return result;
}

}  // namespace hx::platform::testing
