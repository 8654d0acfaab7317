#pragma once
// Opening the performance host for a command, with its problems reported.
#include <optional>
#include <string>
#include <vector>

#include "commands.hpp"
#include "hx/perf/perf_host.hpp"

namespace hx::hxperf {

// Reports every extension that did not load; empty when none did.
std::optional<perf::PerfHost> OpenHost(const HostOptions& options);
void ReportProblems(const std::vector<std::string>& problems);

}  // namespace hx::hxperf
