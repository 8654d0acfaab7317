#pragma once
// Client side of the transport: one open device instance (a driver session), the
// pool of connections its threads send their requests on, and the session's shared
// region (shared_region.hpp), which carries every call that fits a free slot, except
// event waits and cancels, without a system call while the driver is awake.
//
// Every call but an event wait has a deadline: past it the call fails with
// kErrorTimeout, its connection is dropped and its late answer never read. A session
// whose driver went away (stopped, killed, restarted) is opened again on the next
// call, which then goes to the new driver. Close() may race calls on other threads:
// those calls fail, and nothing they use is freed under them. A session belongs to
// the process that opened it: a child made by fork() opens a session of its own on
// its first call and never sends on, or reads from, its parent's.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

#include "hx/devaccess/wire_protocol.hpp"
#include "hx/platform/mutex.hpp"
#include "hx/platform/unique_fd.hpp"

namespace hx::devaccess {

class SharedChannel;
class PendingCall;  // shared_channel.hpp

// The deadline of a driver call unless a handle sets its own: HX_CALL_TIMEOUT_MS
// (platform/call_timeout.hpp: milliseconds, 1 to 3600000; 5 seconds when unset, and
// when refused, which the debug output channel tells once).
std::chrono::milliseconds DefaultCallTimeout();

class DeviceConnection {
 public:
  // Connects to the socket and opens a session; empty with *error set on failure
  // (kErrorFileNotFound, kErrorAccessDenied, kErrorTimeout, or the driver's refusal).
  static std::shared_ptr<DeviceConnection> Open(const std::filesystem::path& socket, std::uint32_t* error);
  // The same, done by `deadline` when that comes before the call deadline.
  static std::shared_ptr<DeviceConnection> Open(const std::filesystem::path& socket, wire::Deadline deadline,
                                                std::uint32_t* error);
  ~DeviceConnection();
  DeviceConnection(const DeviceConnection&) = delete;
  DeviceConnection& operator=(const DeviceConnection&) = delete;

  std::uint32_t session() const EXCLUDES(mutex_);
  // Which opening of the session this is: 1 at first, one more each time the session
  // is opened again because its driver went away.
  std::uint64_t generation() const EXCLUDES(mutex_);
  void SetTimeout(std::chrono::milliseconds timeout) EXCLUDES(mutex_);
  std::chrono::milliseconds timeout() const EXCLUDES(mutex_);

  // Sends one request and waits for its reply on a connection of its own; empty with
  // *error set (kErrorDeviceGone, kErrorTimeout, kErrorInvalidHandle once closed).
  std::optional<wire::ControlReply> Call(const wire::ControlRequest& request, std::uint32_t* error)
      EXCLUDES(openMutex_, mutex_);
  // The same, answered by `deadline` when that comes before the handle's deadline.
  std::optional<wire::ControlReply> Call(const wire::ControlRequest& request, wire::Deadline deadline,
                                         std::uint32_t* error) EXCLUDES(openMutex_, mutex_);
  // Publishes one request in a slot of the session's shared region and returns at
  // once: the call's answer is collected through the pending call (shared_channel.hpp)
  // by `sooner` or the handle's deadline, whichever comes first. Null with *error clear
  // when the call must take Call() instead (no region, or none with notify
  // descriptors, an event wait or cancel, a call that does not fit a slot, no slot
  // free); null with *error set when the session is closed or cannot be opened.
  std::unique_ptr<PendingCall> Submit(const wire::ControlRequest& request, wire::Deadline sooner, std::uint32_t* error)
      EXCLUDES(openMutex_, mutex_);
  // Ends the session: closes every connection, which also ends pending waits.
  void Close() EXCLUDES(mutex_);

  // For the process's connection registry, around fork(): the state lock is held
  // across the fork, and in the child the inherited session is forgotten before it
  // is released.
  void LockForFork() ACQUIRE(mutex_);
  void UnlockAfterFork(bool inChild) RELEASE(mutex_);

 private:
  struct Session {
    std::uint32_t id = 0;
    std::uint64_t token = 0;
    std::uint64_t generation = 0;  // which opening of the session
  };
  // A connection lent to one call; the pool (busy_) still owns its descriptor.
  struct Link {
    int fd = -1;
    std::uint64_t generation = 0;
  };
  struct IdleLink {
    platform::UniqueFd fd;
    std::uint64_t generation = 0;
  };

  explicit DeviceConnection(std::filesystem::path socket);
  // A connection of the current session for one call, opening the session again when
  // its driver went away; -1 with *error set.
  std::optional<Link> Acquire(wire::Deadline deadline, std::uint32_t* error) EXCLUDES(openMutex_, mutex_);
  bool Reopen(wire::Deadline deadline, std::uint32_t* error) REQUIRES(openMutex_) EXCLUDES(mutex_);
  // The current session, opened again when its driver went away; false with *error
  // set. With `recent`, a session found alive a moment ago is not asked again.
  bool EnsureSession(wire::Deadline deadline, std::uint32_t* error, bool recent) EXCLUDES(openMutex_, mutex_);
  std::optional<Link> Attach(wire::Deadline deadline, std::uint32_t* error) EXCLUDES(mutex_);
  bool SessionAlive() REQUIRES(mutex_);
  void ForgetInheritedSession() REQUIRES(mutex_);   // in a child after fork()
  void Release(const Link& link) EXCLUDES(mutex_);  // back to the pool
  void Discard(const Link& link) EXCLUDES(mutex_);
  // Takes the lent connection's descriptor out of busy_.
  platform::UniqueFd TakeBusy(const Link& link) REQUIRES(mutex_);
  // A call through the shared region; empty with *error clear when it takes the socket.
  std::optional<wire::ControlReply> CallShared(const wire::ControlRequest& request, wire::Deadline deadline,
                                               std::uint32_t* error) EXCLUDES(openMutex_, mutex_);

  const std::filesystem::path socket_;
  // One thread at a time opens the session again. The state lock is never held while
  // it is taken: EnsureSession lets go of it, takes this one and then takes it again.
  platform::Mutex openMutex_ ACQUIRED_BEFORE(mutex_);
  mutable platform::Mutex mutex_;  // the state lock
  Session session_ GUARDED_BY(mutex_);
  // The connection that holds the session, one of idle_'s or busy_'s; -1 once it is gone.
  int primary_ GUARDED_BY(mutex_) = -1;
  std::atomic<bool> closed_{false};
  std::chrono::milliseconds timeout_ GUARDED_BY(mutex_){0};
  std::vector<IdleLink> idle_ GUARDED_BY(mutex_);
  std::vector<platform::UniqueFd> busy_ GUARDED_BY(mutex_);    // lent to calls
  std::shared_ptr<SharedChannel> channel_ GUARDED_BY(mutex_);  // the current session's region, if any
  // When the session was last found alive (steady clock, nanoseconds); 0: ask again.
  std::atomic<std::int64_t> aliveSeen_{0};
};

}  // namespace hx::devaccess
