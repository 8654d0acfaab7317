/*
 * Starts child programs with fork and exec and watches them against a deadline. RunBounded and
 * ServerProcess share Exec for the child's side and Reap for waiting and killing. RunBounded
 * collects the output from a pipe and then reaps within the same deadline; a ServerProcess writes
 * to a log file, which output() reads back and WaitForOutput searches again and again. The
 * server's state is in pid_, exited_ and stdinFd_: running() may reap the child and notes it in
 * exited_, and Stop then leaves that pid alone.
 */
#include "bounded_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

namespace hx::provider::testing {

namespace {

using Clock = std::chrono::steady_clock;

// In the child: the environment added, stdin, stdout and stderr in place, then exec.
[[noreturn]] void Exec(const std::vector<std::string>& argv, const Environment& environment, int in, int out) {
  for (const auto& [name, value] : environment) ::setenv(name.c_str(), value.c_str(), 1);
  ::dup2(in, 0);
  ::dup2(out, 1);
  ::dup2(out, 2);
  // The pointers borrow from argv and last until exec replaces the process image; execvp needs the
  // null at the end.
  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  ::execvp(args[0], args.data());
  ::_exit(127);
}

// A program ended by SIGKILL (9) gives 137; a failed exec gives the 127 of Exec.
int StatusOf(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status); }

// Waits for pid until `deadline`; kills it then. The exit status, and whether it was killed.
std::pair<int, bool> Reap(int pid, Clock::time_point deadline) {
  int status = 0;
  // waitpid has no time limit of its own, so this asks every 10 ms without blocking.
  while (Clock::now() < deadline) {
    if (::waitpid(pid, &status, WNOHANG) == pid) return {StatusOf(status), false};
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, &status, 0);
  return {StatusOf(status), true};
}

}  // namespace

ProcessResult RunBounded(const std::vector<std::string>& argv, std::chrono::milliseconds limit,
                         const Environment& environment) {
  ProcessResult result;
  int pipeFds[2];
  const int null = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (null < 0 || ::pipe2(pipeFds, O_CLOEXEC) != 0) return result;
  const Clock::time_point deadline = Clock::now() + limit;
  const pid_t pid = ::fork();
  if (pid == 0) Exec(argv, environment, null, pipeFds[1]);
  ::close(null);
  ::close(pipeFds[1]);
  char buffer[4096];
  while (true) {
    // Worked out anew each round, so that all reads together share one limit.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    pollfd readable{pipeFds[0], POLLIN, 0};
    if (left <= 0 || ::poll(&readable, 1, static_cast<int>(left)) <= 0) break;
    const ssize_t n = ::read(pipeFds[0], buffer, sizeof buffer);
    // A read of 0 means that no process holds the write end any more; the parent closed its own
    // copy above, or this end would never come.
    if (n <= 0) break;
    result.output.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(pipeFds[0]);
  std::tie(result.status, result.timedOut) = Reap(pid, deadline);
  return result;
}

ServerProcess::ServerProcess(const std::vector<std::string>& argv, std::filesystem::path logFile,
                             const Environment& environment)
    : logFile_(std::move(logFile)) {
  int stdinPipe[2];
  const int log = ::open(logFile_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (log < 0 || ::pipe2(stdinPipe, O_CLOEXEC) != 0) return;
  pid_ = ::fork();
  if (pid_ == 0) Exec(argv, environment, stdinPipe[0], log);
  ::close(log);
  ::close(stdinPipe[0]);
  stdinFd_ = stdinPipe[1];
}

ServerProcess::~ServerProcess() { Stop(); }

std::string ServerProcess::output() const {
  std::ifstream in(logFile_);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

bool ServerProcess::running() const {
  if (pid_ <= 0 || exited_) return false;
  // A reaped pid can be given to another process, so exited_ keeps later calls from waiting for it
  // or signalling it.
  if (::waitpid(pid_, nullptr, WNOHANG) == pid_) exited_ = true;
  return !exited_;
}

bool ServerProcess::WaitForOutput(std::string_view text, std::chrono::milliseconds limit) const {
  const Clock::time_point deadline = Clock::now() + limit;
  while (Clock::now() < deadline) {
    if (output().find(text) != std::string::npos) return true;
    if (!running()) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

void ServerProcess::Stop() {
  if (stdinFd_ >= 0) ::close(stdinFd_);
  stdinFd_ = -1;
  if (pid_ <= 0) return;
  if (!exited_) {
    ::kill(pid_, SIGTERM);
    Reap(pid_, Clock::now() + std::chrono::seconds(5));
  }
  pid_ = -1;
}

}  // namespace hx::provider::testing
