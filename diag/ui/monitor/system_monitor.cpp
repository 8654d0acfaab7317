/*
 * Turns counter samples into chart state: OnSample replaces what is on offer and appends one point
 * to each charted counter, matched by object, counter and instance. The lists and Add read only
 * that last offer, so before the first sample the lists are empty and Add returns false.
 */
#include "monitor/system_monitor.hpp"

#include <algorithm>

namespace hx::diag::ui {

namespace {

CounterId IdOf(const perf::CounterReading& reading) { return {reading.object, reading.counter, reading.instance}; }

void AddOnce(std::vector<std::string>& list, const std::string& text) {
  if (std::find(list.begin(), list.end(), text) == list.end()) list.push_back(text);
}

}  // namespace

std::string CounterId::Path() const { return perf::CounterPath(perf::CounterReading{object, counter, instance}); }

std::vector<std::vector<std::pair<double, double>>> ChartedCounter::Stretches() const {
  std::vector<std::vector<std::pair<double, double>>> stretches;
  // Starting as if in a gap makes the first point with a value open a stretch, so back() never
  // meets an empty list. Values 1, 2, none, 3 give two stretches: 1, 2 and 3.
  bool inGap = true;
  for (const ChartPoint& point : points) {
    if (!point.value) {
      inGap = true;
      continue;
    }
    if (inGap) stretches.emplace_back();
    inGap = false;
    stretches.back().emplace_back(point.time, *point.value);
  }
  return stretches;
}

void SystemMonitor::OnSample(const CounterSample& sample) {
  if (!started_) started_ = sample.time;
  now_ = std::chrono::duration<double>(sample.time - *started_).count();
  offered_ = sample.readings;
  problems_ = sample.problems;
  silent_ = sample.extensions > 0 && sample.readings.empty();
  for (ChartedCounter& counter : charted_) {
    // Cleared first, so a counter this sample lacks gets a gap, not its old value.
    counter.last.reset();
    for (const perf::CounterReading& reading : offered_) {
      if (IdOf(reading) != counter.id) continue;
      counter.kind = reading.kind;
      counter.last = reading.value;
      break;
    }
    // At 130 s the loop below drops points before 30 s; one at exactly 30 s stays.
    counter.points.push_back({now_, counter.last});
    while (!counter.points.empty() && counter.points.front().time < now_ - kWindowSeconds) counter.points.pop_front();
  }
}

std::vector<std::string> SystemMonitor::Objects() const {
  std::vector<std::string> objects;
  for (const auto& reading : offered_) AddOnce(objects, reading.object);
  return objects;
}

std::vector<std::string> SystemMonitor::Counters(const std::string& object) const {
  std::vector<std::string> counters;
  for (const auto& reading : offered_) {
    if (reading.object == object) AddOnce(counters, reading.counter);
  }
  return counters;
}

std::vector<std::string> SystemMonitor::Instances(const std::string& object) const {
  std::vector<std::string> instances;
  for (const auto& reading : offered_) {
    if (reading.object == object && !reading.instance.empty()) AddOnce(instances, reading.instance);
  }
  return instances;
}

bool SystemMonitor::Add(const CounterId& id) {
  for (const auto& counter : charted_) {
    if (counter.id == id) return false;
  }
  for (const auto& reading : offered_) {
    if (IdOf(reading) != id) continue;
    // Starts without points; the next OnSample adds the first.
    charted_.push_back({id, reading.kind, {}, std::nullopt});
    return true;
  }
  return false;
}

void SystemMonitor::Remove(std::size_t index) {
  // An index past the end is ignored; removing one shifts the later counters down by one.
  if (index < charted_.size()) charted_.erase(charted_.begin() + static_cast<std::ptrdiff_t>(index));
}

}  // namespace hx::diag::ui
