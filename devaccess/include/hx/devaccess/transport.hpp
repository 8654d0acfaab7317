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
#include <mutex>
#include <optional>
#include <vector>

#include "hx/devaccess/wire_protocol.hpp"

namespace hx::devaccess {

class SharedChannel;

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

  std::uint32_t session() const;
  // Which opening of the session this is: 1 at first, one more each time the session
  // is opened again because its driver went away.
  std::uint64_t generation() const;
  void SetTimeout(std::chrono::milliseconds timeout);
  std::chrono::milliseconds timeout() const;

  // Sends one request and waits for its reply on a connection of its own; empty with
  // *error set (kErrorDeviceGone, kErrorTimeout, kErrorInvalidHandle once closed).
  std::optional<wire::ControlReply> Call(const wire::ControlRequest& request, std::uint32_t* error);
  // The same, answered by `deadline` when that comes before the handle's deadline.
  std::optional<wire::ControlReply> Call(const wire::ControlRequest& request, wire::Deadline deadline,
                                         std::uint32_t* error);
  // Ends the session: closes every connection, which also ends pending waits.
  void Close();

  // For the process's connection registry, around fork(): the state lock is held
  // across the fork, and in the child the inherited session is forgotten before it
  // is released.
  void LockForFork();
  void UnlockAfterFork(bool inChild);

 private:
  struct Session {
    std::uint32_t id = 0;
    std::uint64_t token = 0;
    std::uint64_t generation = 0;  // which opening of the session
  };
  struct Link {
    int fd = -1;
    std::uint64_t generation = 0;
  };

  DeviceConnection() = default;
  // A connection of the current session for one call, opening the session again when
  // its driver went away; -1 with *error set.
  std::optional<Link> Acquire(wire::Deadline deadline, std::uint32_t* error);
  bool Reopen(wire::Deadline deadline, std::uint32_t* error);  // openMutex_ held
  // The current session, opened again when its driver went away; false with *error
  // set. With `recent`, a session found alive a moment ago is not asked again.
  bool EnsureSession(wire::Deadline deadline, std::uint32_t* error, bool recent);
  std::optional<Link> Attach(wire::Deadline deadline, std::uint32_t* error);
  bool SessionAlive();             // mutex_ held
  void ForgetInheritedSession();   // mutex_ held, in a child after fork()
  void Release(const Link& link);  // back to the pool
  void Discard(const Link& link);
  // A call through the shared region; empty with *error clear when it takes the socket.
  std::optional<wire::ControlReply> CallShared(const wire::ControlRequest& request, wire::Deadline deadline,
                                               std::uint32_t* error);

  std::filesystem::path socket_;
  std::mutex openMutex_;  // one thread at a time opens the session again
  mutable std::mutex mutex_;
  Session session_;
  int primary_ = -1;  // the connection that holds the session; -1 once it is gone
  std::atomic<bool> closed_{false};
  std::chrono::milliseconds timeout_{0};
  std::vector<Link> idle_;
  std::vector<int> busy_;
  std::shared_ptr<SharedChannel> channel_;  // the current session's region, if any
  // When the session was last found alive (steady clock, nanoseconds); 0: ask again.
  std::atomic<std::int64_t> aliveSeen_{0};
};

}  // namespace hx::devaccess
