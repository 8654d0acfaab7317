#pragma once
// Driver sessions (open handles) and the board events they wait for.
//
// Each session hears the events of its own family's boards raised after it opened, in
// order, through a bounded queue (the oldest are dropped when it overflows): the two
// families are two drivers. IOCTL_HX_WAIT_EVENT takes the next queued event, or waits
// for one without holding a thread: the wait is a callback the hub calls when the wait
// ends. IOCTL_HX_CANCEL_EVENT ends that session's pending waits with a failed call (a
// cancel that finds no wait pending ends the next one, so that a cancel racing a
// waiter's next call cannot be lost); closing the session or stopping the daemon ends
// them too. Management subscriptions hear every event of every family.
//
// Callbacks run on the thread that ended the wait or raised the event, after the hub's
// lock is released, in the order the events were raised.
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>

#include "hx/devaccess/device_names.hpp"
#include "hx/devaccess/records.hpp"
#include "hx/platform/mutex.hpp"

namespace hx::driver {

struct Session {
  std::uint32_t id = 0;
  std::uint64_t token = 0;
  devaccess::DriverFamily family = devaccess::DriverFamily::Main;
  int instance = 0;
  // Guarded by the hub's mutex_ (EventHub), which the analysis cannot name from here.
  // `open` changes only in EventHub::Close, which only the server's event loop calls:
  // that thread also reads it without the lock.
  bool open = true;
  std::deque<devaccess::HxEvent> events;
  std::deque<std::uint64_t> waits;  // pending waits, oldest first
  bool cancelPending = false;
};

class EventHub {
 public:
  static constexpr std::size_t kQueueLimit = 256;
  // How a wait ends: with an event, or without one and the call's error code.
  using WaitDone = std::function<void(std::optional<devaccess::HxEvent> event, std::uint32_t error)>;
  using Listener = std::function<void(devaccess::DriverFamily family, const devaccess::HxEvent& event)>;

  std::shared_ptr<Session> Open(devaccess::DriverFamily family, int instance) EXCLUDES(mutex_);
  // The session with this id and token, if it is still open.
  std::shared_ptr<Session> Find(std::uint32_t id, std::uint64_t token) EXCLUDES(mutex_);
  // Ends the session; its pending waits fail with kErrorDeviceGone.
  void Close(const std::shared_ptr<Session>& session) EXCLUDES(mutex_);

  // Queues the event for every session of the family and hands it to every listener.
  void Raise(devaccess::DriverFamily family, const devaccess::HxEvent& event) EXCLUDES(raiseMutex_, mutex_);

  // Starts a wait. When it can end at once (an event is queued, a cancel or injected
  // failure is due, the session or the daemon is closing), `done` runs before Wait
  // returns and the answer is 0; otherwise the wait is pending and the answer is its
  // id, for Abandon.
  std::uint64_t Wait(const std::shared_ptr<Session>& session, WaitDone done) EXCLUDES(mutex_);
  // The waiter is gone (its connection closed): the wait ends without a callback.
  void Abandon(std::uint64_t wait) EXCLUDES(mutex_);
  void Cancel(const std::shared_ptr<Session>& session) EXCLUDES(mutex_);
  // Fault injection: `count` waits of the family fail, the pending ones first and then
  // the next ones made; with count 0 every wait of the family pending now fails.
  void FailWaits(devaccess::DriverFamily family, std::uint32_t count) EXCLUDES(mutex_);
  // Daemon stop: every wait ends and no new one is pending.
  void Shutdown() EXCLUDES(mutex_);

  // Subscriptions to every event of every family; a listener must not call the hub.
  std::uint64_t Subscribe(Listener listener) EXCLUDES(mutex_);
  void Unsubscribe(std::uint64_t subscription) EXCLUDES(raiseMutex_, mutex_);

  struct Counts {
    std::size_t sessions = 0;
    std::size_t waits = 0;
    std::size_t subscriptions = 0;
  };
  Counts counts() EXCLUDES(mutex_);

 private:
  struct PendingWait {
    std::shared_ptr<Session> session;
    WaitDone done;
  };
  struct Ending {
    WaitDone done;
    std::optional<devaccess::HxEvent> event;
    std::uint32_t error = 0;
  };
  // Removes a pending wait and records how it ends.
  void EndWait(std::uint64_t wait, std::optional<devaccess::HxEvent> event, std::uint32_t error,
               std::vector<Ending>& endings) REQUIRES(mutex_);
  void EndAllWaits(Session& session, std::uint32_t error, std::vector<Ending>& endings) REQUIRES(mutex_);
  static void Run(std::vector<Ending>& endings);

  // Keeps the listeners' and waiters' order the raising order.
  platform::Mutex raiseMutex_ ACQUIRED_BEFORE(mutex_);
  platform::Mutex mutex_;
  std::map<std::uint32_t, std::shared_ptr<Session>> sessions_ GUARDED_BY(mutex_);
  std::map<std::uint64_t, PendingWait> waits_ GUARDED_BY(mutex_);
  std::map<std::uint64_t, Listener> listeners_ GUARDED_BY(mutex_);
  std::uint32_t nextId_ GUARDED_BY(mutex_) = 0x100;
  std::uint64_t nextWait_ GUARDED_BY(mutex_) = 1;
  std::uint64_t nextListener_ GUARDED_BY(mutex_) = 1;
  std::uint32_t failNext_[2] GUARDED_BY(mutex_) = {0, 0};
  bool shutdown_ GUARDED_BY(mutex_) = false;
};

}  // namespace hx::driver
