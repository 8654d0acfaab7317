#pragma once
// The system monitor's sampling: a thread of its own that loads the registered
// performance extensions through the performance host, takes a snapshot once per
// period and hands the readings (rates for rate counters) to a callback, on that
// thread. Collecting talks to the driver, so it never runs on the user-interface
// thread.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "hx/perf/perf_host.hpp"

namespace hx::diag::ui {

struct CounterSample {
  std::chrono::steady_clock::time_point time;
  std::vector<perf::CounterReading> readings;
  // Extensions that did not load or collect, and why.
  std::vector<std::string> problems;
  // How many extensions were loaded and collected (with readings or without: the
  // boards' extension collects nothing while its driver does not answer).
  std::size_t extensions = 0;
};

class CounterSampler {
 public:
  using Callback = std::function<void(CounterSample)>;

  // Starts sampling at once, then every period.
  CounterSampler(std::chrono::milliseconds period, Callback onSample);
  ~CounterSampler();  // stops and waits for the thread
  CounterSampler(const CounterSampler&) = delete;
  CounterSampler& operator=(const CounterSampler&) = delete;

 private:
  void Run();

  std::chrono::milliseconds period_;
  Callback onSample_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stop_ = false;
  std::thread thread_;
};

}  // namespace hx::diag::ui
