#pragma once
// libtmx_hx.so loaded the way its callers load it (by bare name from the suite's
// library folder), its exports bound through the ordinal table. Loading opens the
// board device, so a test sets up its driver first.
#include <optional>

#include "hx/mgmt/tmx_hx.h"
#include "hx/platform/library.hpp"

namespace hx::mgmt::testing {

class LoadedTmxHx {
 public:
  LoadedTmxHx();  // throws when the library or one of its ordinals is missing

  const platform::SuiteLibrary& library() const { return *library_; }

  TmxInitializeHxFn* Initialize = nullptr;
  TmxUninitializeHxFn* Uninitialize = nullptr;
  TmxGetNumPhyHxFn* GetNumPhy = nullptr;
  TmxGetAllPhyHxFn* GetAllPhy = nullptr;
  TmxGetHxStatisticsFn* GetStatistics = nullptr;
  TmxRegisterEventHxFn* RegisterEvent = nullptr;
  TmxUnRegisterEventHxFn* UnregisterEvent = nullptr;
  TmxGetVersionFn* GetVersion = nullptr;

 private:
  std::optional<platform::SuiteLibrary> library_;
};

}  // namespace hx::mgmt::testing
