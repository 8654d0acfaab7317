/*
 * The handler writes a byte into a process-wide pipe whose read end fd() returns. The pipe is
 * global because a signal handler receives no object, so only one StopSignal may exist at a time.
 */
#include "stop_signal.hpp"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

namespace hx::agentx {

namespace {

int gPipe[2] = {-1, -1};

void OnStopSignal(int) {
  // write() can change errno, which the interrupted code may be about to read.
  const int saved = errno;
  const char byte = 1;
  [[maybe_unused]] const ssize_t n = ::write(gPipe[1], &byte, 1);
  errno = saved;
}

}  // namespace

StopSignal::StopSignal() {
  // Non-blocking, so the handler cannot hang on a full pipe.
  if (::pipe2(gPipe, O_CLOEXEC | O_NONBLOCK) != 0) throw std::runtime_error("cannot create a pipe");
  struct sigaction action {};
  action.sa_handler = &OnStopSignal;
  sigemptyset(&action.sa_mask);
  ::sigaction(SIGTERM, &action, nullptr);
  ::sigaction(SIGINT, &action, nullptr);
  (void)::signal(SIGPIPE, SIG_IGN);  // cannot fail for these signals
}

StopSignal::~StopSignal() {
  (void)::signal(SIGTERM, SIG_DFL);
  (void)::signal(SIGINT, SIG_DFL);
  ::close(gPipe[0]);
  ::close(gPipe[1]);
  gPipe[0] = gPipe[1] = -1;
}

int StopSignal::fd() const { return gPipe[0]; }

}  // namespace hx::agentx
