/*
 * Looks up two numbers under the driver service's Performance key and folds the outcome into one
 * status. The key is tested first, so that a missing key and an unreadable hive give different
 * codes; the values are then read in turn.
 */
#include "title_indices.hpp"

#include <string>

#include "hx/platform/registry.hpp"
#include "hx/platform/registry_hive.hpp"
#include "performance_key.hpp"

namespace hx::perf::hxd6pm {

namespace {

using platform::Hive;

// Writes out only on success, so a failed read leaves the caller's 0 in place.
std::uint32_t ReadNumber(const std::string& key, std::string_view name, std::uint32_t& out) {
  const auto value = platform::RegGetValue(Hive::LocalMachine, key, name);
  if (!value) return kErrorFileNotFound;
  const auto number = value->AsDword();
  if (!number) return kErrorInvalidData;
  out = *number;
  return 0;
}

}  // namespace

TitleIndices ReadTitleIndices() {
  TitleIndices indices;
  const std::string key = registry_names::PerformanceKey(registry_names::DriverServiceName());
  if (!platform::RegKeyExists(Hive::LocalMachine, key)) {
    indices.status = platform::RegCheckHive(Hive::LocalMachine) ? kErrorBadDb : kErrorFileNotFound;
    return indices;
  }
  indices.status = ReadNumber(key, registry_names::kFirstCounter, indices.firstCounter);
  // Skipped after a failure, so that status keeps the first error.
  if (indices.status == 0) indices.status = ReadNumber(key, registry_names::kFirstHelp, indices.firstHelp);
  return indices;
}

}  // namespace hx::perf::hxd6pm
