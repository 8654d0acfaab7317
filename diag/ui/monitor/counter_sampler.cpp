#include "monitor/counter_sampler.hpp"

#include <optional>

namespace hx::diag::ui {

CounterSampler::CounterSampler(std::chrono::milliseconds period, Callback onSample)
    : period_(period), onSample_(std::move(onSample)), thread_([this] { Run(); }) {}

CounterSampler::~CounterSampler() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  wake_.notify_all();
  thread_.join();
}

void CounterSampler::Run() {
  std::optional<perf::PerfHost> host;
  std::optional<perf::PerfSnapshot> previous;
  auto next = std::chrono::steady_clock::now();
  for (;;) {
    // Extensions registered after the page opened are picked up while none is loaded
    // (one whose open failed is loaded again by the host's sample).
    if (!host || (host->extensions().empty() && host->pending().empty())) host = perf::PerfHost::Open();
    CounterSample sample;
    sample.problems = host->problems();
    perf::PerfSnapshot snapshot = host->Sample(&sample.problems);
    sample.extensions = host->extensions().size();
    sample.time = snapshot.time;
    sample.readings = perf::ReadCounters(previous ? &*previous : nullptr, snapshot);
    previous = std::move(snapshot);
    onSample_(std::move(sample));

    next += period_;
    std::unique_lock lock(mutex_);
    if (wake_.wait_until(lock, next, [this] { return stop_; })) return;
    // A host that fell behind (a slow collection) keeps the period from now on.
    if (next < std::chrono::steady_clock::now()) next = std::chrono::steady_clock::now();
  }
}

}  // namespace hx::diag::ui
