// Setting the requested switches in the bound offload library, by its exports
// EnableHWAccel and EnableHWAccelPublicKey, before the binding is next used.
#include "process_offload.hpp"

#include <atomic>
#include <mutex>
#include <string>
#include <utility>

#include "hx/offload/hxmodex.h"
#include "hx/platform/debug_output.hpp"
#include "hx/platform/library.hpp"

namespace hx::provider {

namespace {

std::mutex gMutex;
OffloadSwitches gRequested;         // guarded by gMutex
std::atomic<bool> gPending{false};  // gRequested holds switches not yet set

void Report(const std::string& text) noexcept {
  try {
    platform::DebugOutput("helixor provider: " + text);
  } catch (...) {
  }
}

// The library is found again by its registered name in the suite's library folder;
// the loader hands back the copy the binding loaded, whose switches are the process's.
void Apply(const OffloadSwitches& switches, const offload_binding::ExpoOffload& offload) {
  if (!offload.bound()) {
    Report("no offload library is bound; the configured switches have nothing to act on");
    return;
  }
  std::string error;
  const std::optional<platform::SuiteLibrary> library = platform::SuiteLibrary::Load(offload.registeredName(), &error);
  if (!library) {
    Report(error);
    return;
  }
  for (auto [name, value] : {std::pair{kEnableHWAccelName, switches.hwAccel},
                             std::pair{kEnableHWAccelPublicKeyName, switches.hwAccelPublicKey}}) {
    if (!value) continue;
    auto* enable = library->Function<HxEnableHWAccelFn>(name);
    if (enable == nullptr) {
      Report(library->path() + " has no " + name);
      continue;
    }
    const int stored = enable(*value ? 1 : 0);
    Report(std::string(name) + "(" + (*value ? "1" : "0") + ") in " + library->path() + " stored " +
           std::to_string(stored));
  }
}

}  // namespace

void RequestOffloadSwitches(const OffloadSwitches& switches) {
  if (!switches.any()) return;
  const std::lock_guard lock(gMutex);
  if (switches.hwAccel) gRequested.hwAccel = switches.hwAccel;
  if (switches.hwAccelPublicKey) gRequested.hwAccelPublicKey = switches.hwAccelPublicKey;
  gPending.store(true, std::memory_order_release);
}

const offload_binding::ExpoOffload& ProcessOffload() noexcept {
  const offload_binding::ExpoOffload& offload = offload_binding::ExpoOffload::ForProcess();
  if (gPending.load(std::memory_order_acquire)) {
    try {
      const std::lock_guard lock(gMutex);
      if (gPending.load(std::memory_order_relaxed)) {
        Apply(gRequested, offload);
        gRequested = {};
        gPending.store(false, std::memory_order_relaxed);
      }
    } catch (...) {
      Report("the configured switches could not be set");
    }
  }
  return offload;
}

}  // namespace hx::provider
