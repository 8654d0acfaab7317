// hxperf install: registers libhxd6pm as the boards' performance extension.
#include <iostream>

#include "commands.hpp"
#include "helixor_titles.hpp"
#include "hx/platform/library.hpp"
#include "hx/platform/paths.hpp"
#include "performance_key.hpp"

namespace hx::hxperf {

int RunInstall(const InstallOptions& options) {
  // The same fallback that ReadTitleIndices uses for its key, so a default installation registers
  // where the extension looks for its indices.
  const std::string service = options.service.empty() ? perf::registry_names::DriverServiceName() : options.service;
  std::string error;
  const auto registration = perf::RegisterExtension(HelixorInstallation(service, options.library), &error);
  if (!registration) {
    Complain("cannot register the performance extension: " + error);
    return kExitFailed;
  }
  std::cout << "Registered " << registration->library << " for service " << registration->service << ": First Counter "
            << registration->firstCounter << ", First Help " << registration->firstHelp << "\n";
  const auto libraryFile = platform::SuiteLibraryDir() / registration->library;
  // A missing file is only a warning and the status stays 0, so registering may come before the
  // library is put in place. The error_code overload makes a path that cannot be examined count as
  // missing instead of throwing.
  if (std::error_code ec; !std::filesystem::is_regular_file(libraryFile, ec))
    Complain("warning: " + libraryFile.string() + " is not there yet; hosts will not load the extension");
  return kExitOk;
}

}  // namespace hx::hxperf
