/*
 * Wraps an eventfd, owned from construction to destruction, as the wake-up signal.
 */
#include "trap_event.hpp"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace hx::snmpagent {

TrapEvent::TrapEvent() : fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

TrapEvent::~TrapEvent() {
  if (fd_ >= 0) ::close(fd_);
}

bool TrapEvent::Set() {
  if (fd_ < 0) return false;
  const std::uint64_t one = 1;
  ssize_t written;
  do {
    // A write interrupted by a signal is repeated; as the descriptor is non-blocking, a full
    // counter fails instead of stalling the caller.
    written = ::write(fd_, &one, sizeof one);
  } while (written < 0 && errno == EINTR);
  return written == static_cast<ssize_t>(sizeof one);
}

}  // namespace hx::snmpagent
