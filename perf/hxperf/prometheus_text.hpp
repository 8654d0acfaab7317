#pragma once
// Counters in the Prometheus text exposition format. Each counter becomes a metric
// named "helixor_" and its registered name in lower case with other characters as
// "_" (a trailing "/sec" dropped): counts shown as rates are exposed as their raw
// count, a counter named with "_total"; current values as gauges. Each instance is
// one series labelled board="NAME". The "_Total" instance is left out: sum() over the
// boards gives it.
#include <string>

#include "hx/perf/perf_host.hpp"

namespace hx::hxperf {

inline constexpr const char* kExpositionContentType = "text/plain; version=0.0.4; charset=utf-8";

std::string MetricName(const perf::PerfCounter& counter);
std::string Exposition(const perf::PerfSnapshot& snapshot);

}  // namespace hx::hxperf
