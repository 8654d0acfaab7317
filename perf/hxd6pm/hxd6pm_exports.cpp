// libhxd6pm's exports. The provider is created when the library is loaded (attaching
// the shared block) and ends when it is unloaded. No exception leaves an entry point.
#include "hx/perf/hxd6pm.h"

#include "hx/platform/debug_output.hpp"
#include "perf_provider.hpp"

#define HXD6PM_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

using hx::perf::hxd6pm::PerfProvider;

// Null when the provider could not even be created.
PerfProvider* MakeProvider() noexcept {
  try {
    static PerfProvider provider;
    return &provider;
  } catch (...) {
    hx::platform::DebugOutput("hxd6pm: cannot start the performance provider");
    return nullptr;
  }
}

PerfProvider* const gProvider = MakeProvider();

template <typename Call>
std::uint32_t Guarded(Call call) {
  if (gProvider == nullptr) return hx::perf::hxd6pm::kGenFailure;
  try {
    return call(*gProvider);
  } catch (...) {
    return hx::perf::hxd6pm::kGenFailure;
  }
}

}  // namespace

HXD6PM_EXPORT uint32_t HxOpenPerf(const char16_t* /*deviceNames*/) {
  return Guarded([](PerfProvider& provider) { return provider.Open(); });
}

HXD6PM_EXPORT uint32_t HxCollectPerf(const char16_t* query, void** data, uint32_t* bytes, uint32_t* objects) {
  return Guarded([&](PerfProvider& provider) { return provider.Collect(query, data, bytes, objects); });
}

HXD6PM_EXPORT uint32_t HxClosePerf(void) {
  return Guarded([](PerfProvider& provider) { return provider.Close(); });
}
