#pragma once
// Driver sessions (open handles) and the board events they wait for.
//
// Each session receives the events raised after it opened, in order, in a bounded
// queue (the oldest are dropped when it overflows). IOCTL_HX_WAIT_EVENT blocks until
// an event is queued; IOCTL_HX_CANCEL_EVENT ends that session's pending waits with a
// failed call (a cancel that finds no wait pending ends the next one, so that a
// cancel racing a waiter's next call cannot be lost); closing the session or
// stopping the daemon ends them too.
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include "hx/devaccess/device_names.hpp"
#include "hx/devaccess/records.hpp"

namespace hx::driver {

struct Session {
  std::uint32_t id = 0;
  std::uint64_t token = 0;
  devaccess::DriverFamily family = devaccess::DriverFamily::Main;
  int instance = 0;
  // Guarded by the hub's mutex.
  bool open = true;
  std::deque<devaccess::HxEvent> events;
  int waiting = 0;
  std::uint64_t cancelGeneration = 0;
  bool cancelPending = false;
};

class EventHub {
 public:
  static constexpr std::size_t kQueueLimit = 256;

  std::shared_ptr<Session> Open(devaccess::DriverFamily family, int instance);
  // The session with this id and token, if it is still open.
  std::shared_ptr<Session> Find(std::uint32_t id, std::uint64_t token);
  void Close(const std::shared_ptr<Session>& session);

  void Raise(const devaccess::HxEvent& event);
  // The next event, or empty with *error set when the wait ended without one.
  std::optional<devaccess::HxEvent> Wait(const std::shared_ptr<Session>& session, std::uint32_t* error);
  void Cancel(const std::shared_ptr<Session>& session);
  // Fault injection: every wait pending now fails.
  void FailPendingWaits();
  // Daemon stop: every wait ends and no new one blocks.
  void Shutdown();

  std::size_t sessionCount();

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::map<std::uint32_t, std::shared_ptr<Session>> sessions_;
  std::uint32_t nextId_ = 0x100;
  std::uint64_t failGeneration_ = 0;
  bool shutdown_ = false;
};

}  // namespace hx::driver
