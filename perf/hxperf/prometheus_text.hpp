#pragma once
// Counters in the Prometheus text exposition format. Each counter becomes a metric
// named "helixor_" and its registered name in lower case with other characters as
// "_" (a trailing "/sec" dropped): counts shown as rates, and the boards' raw counts
// that only grow (key errors), are exposed as their raw count, a counter named with
// "_total"; current values as gauges. Each instance is one series labelled
// board="NAME" and board_number="N", N its place among the object's instances from 1,
// so that boards of the same name stay apart. The "_Total" instance is left out:
// sum() over the boards gives it. The gauge helixor_up is 1 when the snapshot holds the
// boards' object (the driver answered its collection), 0 otherwise.
#include <string>

#include "hx/perf/perf_host.hpp"

namespace hx::hxperf {

inline constexpr const char* kExpositionContentType = "text/plain; version=0.0.4; charset=utf-8";

// True when the counter of `object` counts up from a start: a Prometheus counter.
bool IsRunningTotal(const perf::PerfObject& object, const perf::PerfCounter& counter);
std::string MetricName(const perf::PerfCounter& counter, bool runningTotal);
std::string Exposition(const perf::PerfSnapshot& snapshot);

}  // namespace hx::hxperf
