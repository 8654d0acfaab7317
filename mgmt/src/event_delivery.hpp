#pragma once
// Event delivery: a waiter thread blocked in the driver's event wait and a
// dispatcher thread that calls the registered callbacks.
//
// The waiter hands each event record to the dispatcher as a copy in a small queue
// (in arrival order; when the dispatcher falls kPendingLimit events behind, the
// newest record replaces the last queued one). The dispatcher reads the event's
// callback slot once and calls it with the board's location text; codes without a
// slot (above 4) are dropped. Stop ends both threads whatever state they are in: a
// waiter whose wait already failed, a start that failed half-way, or a stop called
// by a callback on the dispatcher thread itself.
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "callback_table.hpp"
#include "event_source.hpp"

namespace hx::mgmt {

class EventDelivery {
 public:
  static constexpr std::size_t kPendingLimit = 64;
  // Starts a thread running a function; throws when it cannot (std::thread's way).
  using ThreadStarter = std::function<std::thread(std::function<void()>)>;
  static std::thread StartThread(std::function<void()> body);

  EventDelivery(CallbackTable& callbacks, EventSourceFactory sources, ThreadStarter starter = StartThread);
  ~EventDelivery();  // stops
  EventDelivery(const EventDelivery&) = delete;
  EventDelivery& operator=(const EventDelivery&) = delete;

  bool running() const;
  // When stopped: empties the callback table, starts the dispatcher, opens a source
  // and starts the waiter. TMX_STATUS_OK, or TMX_STATUS_EVENT_THREADS with nothing
  // left running. When running: nothing, unless the waiter ended or newSession is
  // set; then a new source and waiter (TMX_STATUS_EVENT_THREADS when they cannot be
  // had).
  std::uint32_t Start(bool newSession = false);
  // Clears the running flag, cancels the wait and waits for both threads. Returns at
  // once when stopped.
  void Stop();

 private:
  struct Run;
  static void Wait(Run& run);
  // Starts the waiter of a run on a fresh source, ending the one it has first.
  std::uint32_t StartWaiter(const std::shared_ptr<Run>& run);
  void Dispatch(Run& run);
  static void End(const std::shared_ptr<Run>& run);

  CallbackTable& callbacks_;
  EventSourceFactory sources_;
  ThreadStarter starter_;
  mutable std::mutex mutex_;  // guards run_
  std::shared_ptr<Run> run_;
};

}  // namespace hx::mgmt
