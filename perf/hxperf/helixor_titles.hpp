#pragma once
// What installing the boards' performance extension registers: libhxd6pm's entry
// points and the names and help texts of its object and two counters.
#include <string>
#include <string_view>

#include "hx/perf/registration.hpp"

namespace hx::hxperf {

inline constexpr std::string_view kHelixorObjectName = "Helixor Boards";
inline constexpr std::string_view kKeyOperationsName = "Key Operations/sec";
inline constexpr std::string_view kKeyErrorsName = "Key Errors";

// The boards' raw counts that only grow (since the driver started): totals, although
// their counter type says "current value".
inline bool IsHelixorRunningTotal(std::string_view object, std::string_view counter) {
  return object == kHelixorObjectName && counter == kKeyErrorsName;
}

inline perf::PerfInstallation HelixorInstallation(std::string service, std::string library) {
  perf::PerfInstallation installation;
  installation.service = std::move(service);
  installation.library = std::move(library);
  installation.openName = "HxOpenPerf";
  installation.collectName = "HxCollectPerf";
  installation.closeName = "HxClosePerf";
  installation.titles = {
      {0, std::string(kHelixorObjectName),
       "The Helixor security-processor boards: key operations and key errors of each board, and their totals in "
       "the _Total instance."},
      {2, std::string(kKeyOperationsName),
       "Key and math requests that the board completed successfully (monitors show them per second)."},
      {4, std::string(kKeyErrorsName), "Key and math requests that failed on the board since the driver started."},
  };
  return installation;
}

}  // namespace hx::hxperf
