#include "event_delivery.hpp"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <utility>

#include "board_naming.hpp"

namespace hx::mgmt {

// One start's threads and what they share. Each thread holds the run alive.
struct EventDelivery::Run {
  explicit Run(bool unread) : driverUnread(unread) {}

  std::unique_ptr<EventSource> source;
  std::atomic<bool> running{true};
  platform::Mutex mutex;
  std::condition_variable wake;   // the dispatcher's: an event waits, or the stop
  std::condition_variable retry;  // the waiter's between two tries: the stop, or a retry asked for
  std::deque<devaccess::HxEvent> pending GUARDED_BY(mutex);
  bool retryNow GUARDED_BY(mutex) = false;
  bool driverUnread GUARDED_BY(mutex) = false;  // the found hook is due at the next connection
  std::thread waiter;
  std::thread dispatcher;
};

std::thread StartThread(std::function<void()> body) { return std::thread(std::move(body)); }

EventDelivery::EventDelivery(CallbackTable& callbacks, EventSourceFactory sources, Settings settings)
    : callbacks_(callbacks), sources_(std::move(sources)), settings_(std::move(settings)) {}

EventDelivery::~EventDelivery() { Stop(); }

bool EventDelivery::running() const {
  platform::MutexLock lock(mutex_);
  return run_ != nullptr;
}

std::uint32_t EventDelivery::Start(bool driverRead, bool connectNow) {
  platform::MutexLock lock(mutex_);
  if (run_) {
    const std::shared_ptr<Run> run = run_;
    lock.unlock();
    Retry(*run, driverRead, connectNow);
    return TMX_STATUS_OK;
  }
  callbacks_.Clear();
  std::shared_ptr<Run> run;
  try {
    run = std::make_shared<Run>(!driverRead);
    run->source = sources_();
    if (!run->source) return TMX_STATUS_EVENT_THREADS;
    // Connected here, the session keeps the events raised from now on for the
    // waiter's first wait (when no driver answers, the waiter keeps trying).
    if (connectNow) run->source->Connect();
    run->dispatcher = settings_.starter([this, run] { Dispatch(*run); });
    run->waiter = settings_.starter([this, run] { Wait(*run); });
  } catch (...) {
    if (run) End(run);
    return TMX_STATUS_EVENT_THREADS;
  }
  run_ = std::move(run);
  return TMX_STATUS_OK;
}

void EventDelivery::Retry(Run& run, bool driverRead, bool connectNow) {
  // As at the start: the events raised from now on are kept for the waiter's next
  // wait (for a waiter that is waiting, this is one cheap call).
  if (connectNow) run.source->Connect();
  {
    platform::MutexLock lock(run.mutex);
    run.retryNow = true;
    if (driverRead) run.driverUnread = false;
  }
  run.retry.notify_all();
}

void EventDelivery::Stop() {
  std::shared_ptr<Run> run;
  {
    platform::MutexLock lock(mutex_);
    run = std::move(run_);
  }
  if (run) End(run);
}

void EventDelivery::End(const std::shared_ptr<Run>& run) {
  run->running.store(false);
  if (run->source) run->source->Cancel();
  {
    // Taken so that neither thread can miss the wake-up between its test and its wait.
    const platform::MutexLock lock(run->mutex);
  }
  run->retry.notify_all();
  run->wake.notify_all();
  if (run->waiter.joinable()) run->waiter.join();
  if (!run->dispatcher.joinable()) return;
  if (run->dispatcher.get_id() == std::this_thread::get_id()) {
    // A callback stopped delivery: its thread ends as soon as the callback returns.
    run->dispatcher.detach();
  } else {
    run->dispatcher.join();
  }
}

void EventDelivery::Wait(Run& run) {
  RetryDelays delays(settings_.retry);
  while (run.running.load()) {
    {
      // Only a retry asked for while the waiter is away from the driver counts.
      platform::MutexLock lock(run.mutex);
      run.retryNow = false;
    }
    if (run.source->Connect()) {
      bool found = false;
      {
        platform::MutexLock lock(run.mutex);
        found = std::exchange(run.driverUnread, false);
      }
      if (found && settings_.onDriverFound) {
        try {
          settings_.onDriverFound();
        } catch (...) {
          // What the hook could not do waits for the driver's next return.
        }
      }
      const auto began = std::chrono::steady_clock::now();
      bool delivered = false;
      devaccess::HxEvent event{};
      while (run.running.load() && run.source->Wait(event)) {
        {
          platform::MutexLock lock(run.mutex);
          if (run.pending.size() < kPendingLimit) {
            run.pending.push_back(event);
          } else {
            run.pending.back() = event;
          }
        }
        run.wake.notify_one();
        delivered = true;
      }
      if (!run.running.load()) return;
      // A wait that served a while failed now: a new outage, whose first retry
      // comes after the initial delay again.
      if (delivered || std::chrono::steady_clock::now() - began >= settings_.retry.initial) delays.Reset();
    }
    platform::MutexLock lock(run.mutex);
    // The driver that answers next may be another one (restarted, reconfigured).
    run.driverUnread = true;
    run.retry.wait_for(lock.native(), delays.Next(),
                       [&]() REQUIRES(run.mutex) { return !run.running.load() || run.retryNow; });
  }
}

void EventDelivery::Dispatch(Run& run) {
  for (;;) {
    devaccess::HxEvent event{};
    {
      platform::MutexLock lock(run.mutex);
      run.wake.wait(lock.native(), [&]() REQUIRES(run.mutex) { return !run.running.load() || !run.pending.empty(); });
      if (!run.running.load()) return;
      event = run.pending.front();
      run.pending.pop_front();
    }
    const TmxEventCallbackHx callback = callbacks_.Find(event.eventCode);
    if (callback == nullptr) continue;
    char text[TMX_EVENT_TEXT_SIZE];
    FormatEventText(event.bus, event.device, text);
    try {
      callback(event.eventCode, text);
    } catch (...) {
      // A callback's fault must not end the process; its result is ignored anyway.
    }
  }
}

}  // namespace hx::mgmt
