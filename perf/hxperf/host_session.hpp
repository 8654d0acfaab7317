#pragma once
// Opening the performance host for a command, with its problems reported.
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "commands.hpp"
#include "hx/perf/perf_host.hpp"

namespace hx::hxperf {

// Reports every extension that did not load; empty when there is nothing to load,
// now or later (an extension whose open failed is loaded again at each sample).
std::optional<perf::PerfHost> OpenHost(const HostOptions& options);

// For commands that sample until stopped: each sample's problems that the sample
// before did not have, so that a driver that is away is said once, not at every sample.
class ProblemReport {
 public:
  // Problems said already (those of opening the host).
  explicit ProblemReport(const std::vector<std::string>& said = {}) : last_(said.begin(), said.end()) {}
  void Report(const std::vector<std::string>& problems);

 private:
  std::set<std::string> last_;
};

}  // namespace hx::hxperf
