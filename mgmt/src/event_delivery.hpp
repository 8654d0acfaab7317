#pragma once
// Event delivery: a waiter thread blocked in the driver's event wait and a
// dispatcher thread that calls the registered callbacks.
//
// The waiter connects its source to the driver and waits; when the driver is not
// there yet, goes away or fails a wait, the waiter tries again after a delay that
// grows from about a second to a few (RetryPolicy), for as long as delivery runs,
// and the registered callbacks stay. When it connects after such a failure (or
// after a start whose caller could not read the driver), it calls the found hook:
// the library reads its board list afresh there.
//
// The waiter hands each event record to the dispatcher as a copy in a small queue
// (in arrival order; when the dispatcher falls kPendingLimit events behind, the
// newest record replaces the last queued one). The dispatcher reads the event's
// callback slot once and calls it with the board's location text; codes without a
// slot (above 4) are dropped. Stop ends both threads whatever state they are in: a
// waiter between two tries, a start that failed half-way, or a stop called by a
// callback on the dispatcher thread itself.
#include <cstdint>
#include <functional>
#include <memory>
#include <thread>

#include "callback_table.hpp"
#include "event_source.hpp"
#include "hx/platform/mutex.hpp"
#include "retry_delays.hpp"

namespace hx::mgmt {

// Starts a thread running a function; throws when it cannot (std::thread's way).
using ThreadStarter = std::function<std::thread(std::function<void()>)>;
std::thread StartThread(std::function<void()> body);

struct DeliverySettings {
  RetryPolicy retry;
  std::function<void()> onDriverFound;  // runs on the waiter thread; may be empty
  ThreadStarter starter = &StartThread;
};

class EventDelivery {
 public:
  static constexpr std::size_t kPendingLimit = 64;
  using Settings = DeliverySettings;

  EventDelivery(CallbackTable& callbacks, EventSourceFactory sources, Settings settings = {});
  ~EventDelivery();  // stops
  EventDelivery(const EventDelivery&) = delete;
  EventDelivery& operator=(const EventDelivery&) = delete;

  bool running() const EXCLUDES(mutex_);
  // When stopped: empties the callback table, makes a source, starts the dispatcher
  // and the waiter. TMX_STATUS_OK (whether or not a driver answers yet), or
  // TMX_STATUS_EVENT_THREADS with nothing left running. When running: the callbacks
  // stay, and a waiter between two tries tries again now. Either way, with
  // connectNow, the source connects before this returns, so that when a driver
  // answers, the events it raises from then on are delivered (without it, the waiter
  // connects on its own thread: for a caller whose driver just did not answer).
  // driverRead tells whether the caller has just read what the found hook reads
  // (then the waiter need not call it for the driver that serves now).
  std::uint32_t Start(bool driverRead = true, bool connectNow = true) EXCLUDES(mutex_);
  // Clears the running flag, cancels the wait and waits for both threads. Returns at
  // once when stopped.
  void Stop() EXCLUDES(mutex_);

 private:
  struct Run;
  static void Retry(Run& run, bool driverRead, bool connectNow);
  void Wait(Run& run);
  void Dispatch(Run& run);
  static void End(const std::shared_ptr<Run>& run);

  CallbackTable& callbacks_;
  EventSourceFactory sources_;
  Settings settings_;
  mutable platform::Mutex mutex_;
  std::shared_ptr<Run> run_ GUARDED_BY(mutex_);
};

}  // namespace hx::mgmt
