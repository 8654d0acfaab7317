#include "host_session.hpp"

#include <iostream>

namespace hx::hxperf {

void Complain(const std::string& message) { std::cerr << "hxperf: " << message << "\n"; }

void ReportProblems(const std::vector<std::string>& problems) {
  for (const std::string& problem : problems) Complain(problem);
}

std::optional<perf::PerfHost> OpenHost(const HostOptions& options) {
  perf::PerfHost host = perf::PerfHost::Open(options.services);
  ReportProblems(host.problems());
  if (host.extensions().empty()) {
    Complain("no performance extension could be loaded");
    return std::nullopt;
  }
  return host;
}

}  // namespace hx::hxperf
