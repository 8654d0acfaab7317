/*
 * Opens the host for a command and sends problems to stderr, leaving out those already said for
 * the sample before.
 */
#include "host_session.hpp"

#include <iostream>

namespace hx::hxperf {

void Complain(const std::string& message) { std::cerr << "hxperf: " << message << "\n"; }

void ProblemReport::Report(const std::vector<std::string>& problems) {
  std::set<std::string> now(problems.begin(), problems.end());
  for (const std::string& problem : problems) {
    if (last_.count(problem) == 0) Complain(problem);
  }
  // The whole set is replaced, not added to: a problem that goes away and comes back later is said
  // again.
  last_ = std::move(now);
}

std::optional<perf::PerfHost> OpenHost(const HostOptions& options) {
  perf::PerfHost host = perf::PerfHost::Open(options.services);
  for (const std::string& problem : host.problems()) Complain(problem);
  if (host.extensions().empty() && host.pending().empty()) {
    Complain("no performance extension could be loaded");
    return std::nullopt;
  }
  return host;
}

}  // namespace hx::hxperf
