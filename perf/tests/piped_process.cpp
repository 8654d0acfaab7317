/*
 * Starts a program with its stdin and stdout on pipes and exchanges lines with it. Reads collect
 * in pending_ until a newline is there, since one read may bring several lines or part of one.
 * Closed input and a reaped process are marked by -1, so the destructor can repeat what a caller
 * already did.
 */
#include "piped_process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

#include "child_process.hpp"

namespace hx::perf::testing {

PipedProcess::PipedProcess(const std::vector<std::string>& argv) {
  int input[2], output[2];
  // Close-on-exec keeps the pipe ends out of programs started later; one holding the write end
  // would keep the child from seeing end of input.
  if (::pipe2(input, O_CLOEXEC) != 0 || ::pipe2(output, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  pid_ = ::fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    ::dup2(input[0], STDIN_FILENO);
    ::dup2(output[1], STDOUT_FILENO);
    ::execv(args[0], args.data());
    ::_exit(127);
  }
  ::close(input[0]);
  ::close(output[1]);
  in_ = input[1];
  out_ = output[0];
}

PipedProcess::~PipedProcess() {
  CloseInput();
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    Wait();
  }
  if (out_ >= 0) ::close(out_);
}

void PipedProcess::Send(const std::string& line) {
  const std::string text = line + "\n";
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(in_, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw std::runtime_error("the program no longer reads its input");
    // A pipe may accept only part of the text, so the loop goes on from there.
    done += static_cast<std::size_t>(n);
  }
}

std::optional<std::string> PipedProcess::ReadLine() {
  for (;;) {
    if (const auto end = pending_.find('\n'); end != std::string::npos) {
      std::string line = pending_.substr(0, end);
      pending_.erase(0, end + 1);
      return line;
    }
    char buffer[65536];
    const ssize_t n = ::read(out_, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    // An unfinished last line stays in pending_ for ReadRest.
    if (n <= 0) return std::nullopt;
    pending_.append(buffer, static_cast<std::size_t>(n));
  }
}

std::string PipedProcess::ReadRest() {
  std::string rest;
  while (auto line = ReadLine()) rest += *line + "\n";
  rest += pending_;
  pending_.clear();
  return rest;
}

void PipedProcess::CloseInput() {
  if (in_ >= 0) ::close(in_);
  in_ = -1;
}

void PipedProcess::Signal(int signal) const {
  // The check matters: kill with -1 would signal every process the caller may signal.
  if (pid_ > 0) ::kill(pid_, signal);
}

int PipedProcess::Wait() {
  if (pid_ <= 0) return -1;
  const int status = platform::testing::WaitForChild(pid_);
  pid_ = -1;
  return status;
}

}  // namespace hx::perf::testing
