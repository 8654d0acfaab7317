#pragma once
// libtmx_hx, loaded from the suite's library folder and bound by ordinal: 1 to 6 and
// 8; unregistration (ordinal 7) is never needed.
#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "hx/mgmt/tmx_hx.h"
#include "hx/platform/library.hpp"

namespace hx::snmpagent {

using TmxVersion = std::array<std::uint32_t, 3>;  // major, minor, build
inline constexpr TmxVersion kMinimumTmxVersion = {1, 3, 3};

// Major, then minor, then build, as unsigned numbers.
bool VersionAtLeast(const TmxVersion& version, const TmxVersion& minimum);

class TmxBinding {
 public:
  // Empty, with *error saying why, when the library does not load, lacks an ordinal,
  // or reports a version below 1.3.3 (nothing of it is called then but TmxGetVersion).
  static std::optional<TmxBinding> Load(std::string* error);

  TmxInitializeHxFn* initialize = nullptr;        // 1
  TmxUninitializeHxFn* uninitialize = nullptr;    // 2
  TmxGetNumPhyHxFn* getNumPhy = nullptr;          // 3
  TmxGetAllPhyHxFn* getAllPhy = nullptr;          // 4
  TmxGetHxStatisticsFn* getStatistics = nullptr;  // 5
  TmxRegisterEventHxFn* registerEvent = nullptr;  // 6
  TmxGetVersionFn* getVersion = nullptr;          // 8

 private:
  explicit TmxBinding(platform::SuiteLibrary library) : library_(std::move(library)) {}
  platform::SuiteLibrary library_;
};

}  // namespace hx::snmpagent
