#include "event_delivery.hpp"

#include <atomic>
#include <condition_variable>
#include <deque>

#include "board_naming.hpp"

namespace hx::mgmt {

// One start's threads and what they share. Each thread holds the run alive.
struct EventDelivery::Run {
  std::unique_ptr<EventSource> source;
  std::atomic<bool> running{true};
  std::mutex mutex;  // guards pending
  std::condition_variable wake;
  std::deque<devaccess::HxEvent> pending;
  std::atomic<bool> waiterEnded{false};
  std::thread waiter;
  std::thread dispatcher;
};

std::thread EventDelivery::StartThread(std::function<void()> body) { return std::thread(std::move(body)); }

EventDelivery::EventDelivery(CallbackTable& callbacks, EventSourceFactory sources, ThreadStarter starter)
    : callbacks_(callbacks), sources_(std::move(sources)), starter_(std::move(starter)) {}

EventDelivery::~EventDelivery() { Stop(); }

bool EventDelivery::running() const {
  std::lock_guard lock(mutex_);
  return run_ != nullptr;
}

std::uint32_t EventDelivery::Start(bool newSession) {
  std::lock_guard lock(mutex_);
  if (run_) return newSession || run_->waiterEnded.load() ? StartWaiter(run_) : TMX_STATUS_OK;
  callbacks_.Clear();
  std::shared_ptr<Run> run;
  try {
    run = std::make_shared<Run>();
    run->dispatcher = starter_([this, run] { Dispatch(*run); });
  } catch (...) {
    if (run) End(run);
    return TMX_STATUS_EVENT_THREADS;
  }
  const std::uint32_t status = StartWaiter(run);
  if (status != TMX_STATUS_OK) {
    End(run);
    return status;
  }
  run_ = std::move(run);
  return TMX_STATUS_OK;
}

std::uint32_t EventDelivery::StartWaiter(const std::shared_ptr<Run>& run) {
  try {
    std::unique_ptr<EventSource> source = sources_();
    if (!source) return TMX_STATUS_EVENT_THREADS;
    if (run->waiter.joinable()) {
      run->source->Cancel();
      run->waiter.join();
    }
    run->source = std::move(source);
    run->waiterEnded.store(false);
    run->waiter = starter_([run] { Wait(*run); });
    return TMX_STATUS_OK;
  } catch (...) {
    run->waiterEnded.store(true);
    return TMX_STATUS_EVENT_THREADS;
  }
}

void EventDelivery::Stop() {
  std::shared_ptr<Run> run;
  {
    std::lock_guard lock(mutex_);
    run = std::move(run_);
  }
  if (run) End(run);
}

void EventDelivery::End(const std::shared_ptr<Run>& run) {
  run->running.store(false);
  if (run->waiter.joinable()) {
    if (run->source) run->source->Cancel();
    run->waiter.join();
  }
  {
    // Taken so that the dispatcher cannot miss the wake-up between its test and its wait.
    std::lock_guard lock(run->mutex);
  }
  run->wake.notify_all();
  if (!run->dispatcher.joinable()) return;
  if (run->dispatcher.get_id() == std::this_thread::get_id()) {
    // A callback stopped delivery: its thread ends as soon as the callback returns.
    run->dispatcher.detach();
  } else {
    run->dispatcher.join();
  }
}

void EventDelivery::Wait(Run& run) {
  struct Ended {
    Run& run;
    ~Ended() { run.waiterEnded.store(true); }
  } ended{run};
  for (;;) {
    devaccess::HxEvent event{};
    if (!run.source->Wait(event)) return;  // no retry: delivery waits for the next start
    {
      std::lock_guard lock(run.mutex);
      if (run.pending.size() < kPendingLimit) {
        run.pending.push_back(event);
      } else {
        run.pending.back() = event;
      }
    }
    run.wake.notify_one();
    if (!run.running.load()) return;
  }
}

void EventDelivery::Dispatch(Run& run) {
  for (;;) {
    devaccess::HxEvent event{};
    {
      std::unique_lock lock(run.mutex);
      run.wake.wait(lock, [&] { return !run.running.load() || !run.pending.empty(); });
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
