/*
 * Runs collections on one background thread and hands their text to the scrapes that wait for it.
 * Scrape sets wanted_ and waits on changed_; Work takes the request, collects with the mutex
 * released, then publishes latest_ and advances finished_. The mutex guards the flags, the count
 * and the text.
 */
#include "scrape_collector.hpp"

#include <algorithm>

#include "prometheus_text.hpp"

namespace hx::hxperf {

namespace {

// Whether `current` lacks an object that `previous` had.
bool LostAnObject(const perf::PerfSnapshot& previous, const perf::PerfSnapshot& current) {
  return std::any_of(previous.objects.begin(), previous.objects.end(), [&](const perf::PerfObject& before) {
    return std::none_of(current.objects.begin(), current.objects.end(),
                        [&](const perf::PerfObject& now) { return now.name == before.name; });
  });
}

}  // namespace

ScrapeCollector::ScrapeCollector(perf::PerfHost host, std::optional<BoardStatisticsSource> boardStatistics)
    : host_(std::move(host)),
      boardStatistics_(std::move(boardStatistics)),
      report_(host_.problems()),
      thread_([this] { Work(); }) {}

ScrapeCollector::~ScrapeCollector() {
  {
    // Setting the flag under the mutex keeps the worker from missing the wakeup between its check
    // and its wait; the lock must be released before the join, since Work needs it to return.
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  changed_.notify_all();
  thread_.join();
}

std::string ScrapeCollector::Scrape() {
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  std::unique_lock lock(mutex_);
  // The collection in progress, or the next one to start.
  const std::uint64_t awaited = finished_ + 1;
  if (!collecting_) {
    wanted_ = true;
    changed_.notify_all();
  }
  if (changed_.wait_until(lock, deadline, [&] { return finished_ >= awaited; })) return latest_;
  return Exposition(perf::PerfSnapshot{});
}

std::string ScrapeCollector::Collect() {
  const auto began = std::chrono::steady_clock::now();
  std::vector<std::string> problems;
  perf::PerfSnapshot snapshot = host_.Sample(&problems);
  if (LostAnObject(previous_, snapshot) && std::chrono::steady_clock::now() - began < kQuickCollection) {
    problems.clear();
    snapshot = host_.Sample(&problems);
  }
  report_.Report(problems);
  // Stored even if the object is still missing, so one loss causes one repeat.
  previous_ = snapshot;
  // A driver that did not answer the counters is not asked again (a hung one would
  // cost the call deadline twice).
  std::optional<BoardCollection> boards;
  if (boardStatistics_ && HasBoardsObject(snapshot)) boards = boardStatistics_->Collect();
  return Exposition(snapshot, boards);
}

void ScrapeCollector::Work() {
  std::unique_lock lock(mutex_);
  for (;;) {
    changed_.wait(lock, [&] { return wanted_ || stop_; });
    if (stop_) return;
    wanted_ = false;
    collecting_ = true;
    lock.unlock();
    std::string text = Collect();
    lock.lock();
    collecting_ = false;
    latest_ = std::move(text);
    ++finished_;
    changed_.notify_all();
  }
}

}  // namespace hx::hxperf
