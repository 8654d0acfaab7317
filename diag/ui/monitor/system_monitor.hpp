#pragma once
// The system monitor page's state, on the user-interface thread: the counters the
// operator charts (object, counter, instance), what the last sample offers to add,
// and each charted counter's recent values against time. Starts empty. Rate counters
// chart their change per second, the others their value.
#include <chrono>
#include <cstddef>
#include <deque>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "monitor/counter_sampler.hpp"

namespace hx::diag::ui {

struct CounterId {
  std::string object;
  std::string counter;
  std::string instance;  // empty for an object without instances
  bool operator==(const CounterId&) const = default;
  // "\Object(Instance)\Counter"
  std::string Path() const;
};

// One sample of a charted counter: seconds since the first sample, and the value,
// none when the sample had none (the driver did not answer, or a rate had no earlier
// count of the same driver to start from). A point without a value is a gap: the
// chart's line stops before it and starts again after it.
struct ChartPoint {
  double time = 0;
  std::optional<double> value;
};

struct ChartedCounter {
  CounterId id;
  perf::CounterKind kind = perf::CounterKind::Raw;
  std::deque<ChartPoint> points;  // the samples within the chart's window, oldest first
  std::optional<double> last;
  // The stretches of points with values between the gaps, oldest first: each is a line.
  std::vector<std::vector<std::pair<double, double>>> Stretches() const;
};

class SystemMonitor {
 public:
  static constexpr double kWindowSeconds = 100;  // the time the chart spans

  void OnSample(const CounterSample& sample);
  bool sampled() const { return started_.has_value(); }
  double now() const { return now_; }
  const std::vector<std::string>& problems() const { return problems_; }
  // The last sample came from loaded extensions that gave no counters at all: the
  // counters are registered, and the driver they report on does not answer.
  bool silent() const { return silent_; }

  // What the last sample offers, in its order.
  std::vector<std::string> Objects() const;
  std::vector<std::string> Counters(const std::string& object) const;
  std::vector<std::string> Instances(const std::string& object) const;

  // False when the counter is charted already or the last sample does not have it.
  bool Add(const CounterId& id);
  void Remove(std::size_t index);
  const std::vector<ChartedCounter>& charted() const { return charted_; }

 private:
  std::optional<std::chrono::steady_clock::time_point> started_;
  double now_ = 0;
  std::vector<perf::CounterReading> offered_;
  std::vector<std::string> problems_;
  bool silent_ = false;
  std::vector<ChartedCounter> charted_;
};

}  // namespace hx::diag::ui
