/*
 * Turns SIGINT and SIGTERM into bytes on a process-wide pipe that can be polled. Nothing here
 * reads the pipe, so once a signal has arrived fd() stays readable and Sleep and requested() keep
 * reporting the stop until destruction.
 */
#include "stop_signal.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

namespace hx::hxperf {

namespace {

int gPipe[2] = {-1, -1};
struct sigaction gPreviousInt, gPreviousTerm;

void OnStop(int) {
  const int saved = errno;
  const char byte = 1;
  // A full pipe loses the byte without harm, since it is readable already; errno is put back for
  // the code the signal interrupted.
  [[maybe_unused]] const ssize_t ignored = ::write(gPipe[1], &byte, 1);
  errno = saved;
}

}  // namespace

StopSignal::StopSignal() {
  if (::pipe2(gPipe, O_CLOEXEC | O_NONBLOCK) != 0) throw std::runtime_error("cannot create the stop pipe");
  struct sigaction action {};
  action.sa_handler = OnStop;
  sigemptyset(&action.sa_mask);
  ::sigaction(SIGINT, &action, &gPreviousInt);
  ::sigaction(SIGTERM, &action, &gPreviousTerm);
}

// The old handlers return before the pipe closes, so OnStop cannot write to a closed descriptor.
StopSignal::~StopSignal() {
  ::sigaction(SIGINT, &gPreviousInt, nullptr);
  ::sigaction(SIGTERM, &gPreviousTerm, nullptr);
  ::close(gPipe[0]);
  ::close(gPipe[1]);
  gPipe[0] = gPipe[1] = -1;
}

int StopSignal::fd() const { return gPipe[0]; }

bool StopSignal::requested() const { return !Sleep(std::chrono::milliseconds(0)); }

bool StopSignal::Sleep(std::chrono::milliseconds duration) const {
  const auto deadline = std::chrono::steady_clock::now() + duration;
  for (;;) {
    // Measured again after EINTR against the fixed deadline, so interruptions do not lengthen the
    // wait.
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd watch{gPipe[0], POLLIN, 0};
    const int ready = ::poll(&watch, 1, static_cast<int>(std::max<long long>(0, left.count())));
    if (ready > 0) return false;
    if (ready == 0) return true;
    if (errno != EINTR) return true;
  }
}

}  // namespace hx::hxperf
