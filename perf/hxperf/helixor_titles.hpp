#pragma once
// What installing the boards' performance extension registers: libhxd6pm's entry
// points and the names and help texts of its object and two counters.
#include <string>

#include "hx/perf/registration.hpp"

namespace hx::hxperf {

inline perf::PerfInstallation HelixorInstallation(std::string service, std::string library) {
  perf::PerfInstallation installation;
  installation.service = std::move(service);
  installation.library = std::move(library);
  installation.openName = "HxOpenPerf";
  installation.collectName = "HxCollectPerf";
  installation.closeName = "HxClosePerf";
  installation.titles = {
      {0, "Helixor Boards",
       "The Helixor security-processor boards: key operations and key errors of each board, and their totals in "
       "the _Total instance."},
      {2, "Key Operations/sec", "Key and math requests that the board completed successfully (monitors show them per second)."},
      {4, "Key Errors", "Key and math requests that failed on the board since the driver started."},
  };
  return installation;
}

}  // namespace hx::hxperf
