// libtmx_hx's exports, by name and through the ordinal table, and its load and
// unload: the board device is opened when the library is loaded and closed (after
// event delivery is stopped) when it is unloaded. No exception leaves an export.
#include <utility>

#include "hx/mgmt/tmx_hx.h"
#include "management_library.hpp"

#define TMX_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

using hx::mgmt::ManagementLibrary;

// The one instance of the process, created at load and deleted at unload. A plain
// pointer, so that an export called while the process tears its libraries down
// (another library's exit-time code, say) finds null instead of a destroyed
// object; every export then answers as if no device were there.
ManagementLibrary* gLibrary = nullptr;

struct LoadAndUnload {
  LoadAndUnload() noexcept {
    try {
      gLibrary = new ManagementLibrary();  // NOLINT(cppcoreguidelines-owning-memory): see gLibrary
    } catch (...) {
      gLibrary = nullptr;
    }
  }
  ~LoadAndUnload() { delete std::exchange(gLibrary, nullptr); }  // NOLINT(cppcoreguidelines-owning-memory)
};
const LoadAndUnload gLoadAndUnload;

// Runs an export's work; any fault inside becomes `failure`.
template <typename Work>
std::uint32_t Guarded(std::uint32_t failure, Work&& work) {
  if (!gLibrary) return failure;
  try {
    return work(*gLibrary);
  } catch (...) {
    return failure;
  }
}

}  // namespace

TMX_EXPORT uint32_t TmxInitializeHx(void) {
  return Guarded(TMX_STATUS_NO_DEVICE, [](ManagementLibrary& lib) { return lib.Initialize(); });
}

TMX_EXPORT uint32_t TmxUninitializeHx(void) {
  return Guarded(TMX_STATUS_OK, [](ManagementLibrary& lib) { return lib.Uninitialize(); });
}

TMX_EXPORT uint32_t TmxGetNumPhyHx(uint32_t* count) {
  if (!gLibrary && count != nullptr) *count = 0;
  return Guarded(TMX_STATUS_OK, [&](ManagementLibrary& lib) { return lib.GetNumPhy(count); });
}

TMX_EXPORT uint32_t TmxGetAllPhyHx(TmxPhyHx* boards, uint32_t count) {
  return Guarded(TMX_STATUS_OK, [&](ManagementLibrary& lib) { return lib.GetAllPhy(boards, count); });
}

TMX_EXPORT uint32_t TmxGetHxStatistics(uint32_t locationId, TmxHxStatistics* statistics) {
  if (!gLibrary && statistics != nullptr) *statistics = TmxHxStatistics{locationId, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  return Guarded(TMX_STATUS_OK, [&](ManagementLibrary& lib) { return lib.GetStatistics(locationId, statistics); });
}

TMX_EXPORT uint32_t TmxRegisterEventHx(uint32_t eventCode, TmxEventCallbackHx callback, void* /*reserved*/,
                                       uint32_t* handle) {
  return Guarded(TMX_STATUS_INVALID_PARAMETER,
                 [&](ManagementLibrary& lib) { return lib.RegisterEvent(eventCode, callback, handle); });
}

TMX_EXPORT uint32_t TmxUnRegisterEventHx(uint32_t handle) {
  return Guarded(TMX_STATUS_OK, [&](ManagementLibrary& lib) { return lib.UnregisterEvent(handle); });
}

TMX_EXPORT void TmxGetVersion(uint32_t* major, uint32_t* minor, uint32_t* build) {
  if (major != nullptr) *major = TMX_VERSION_MAJOR;
  if (minor != nullptr) *minor = TMX_VERSION_MINOR;
  if (build != nullptr) *build = TMX_VERSION_BUILD;
}

namespace {

// The ordinal table: entry n is the export with ordinal n.
const TmxProc kOrdinalTable[TMX_ORDINAL_LAST + 1] = {
    nullptr,
    reinterpret_cast<TmxProc>(&TmxInitializeHx),       // 1
    reinterpret_cast<TmxProc>(&TmxUninitializeHx),     // 2
    reinterpret_cast<TmxProc>(&TmxGetNumPhyHx),        // 3
    reinterpret_cast<TmxProc>(&TmxGetAllPhyHx),        // 4
    reinterpret_cast<TmxProc>(&TmxGetHxStatistics),    // 5
    reinterpret_cast<TmxProc>(&TmxRegisterEventHx),    // 6
    reinterpret_cast<TmxProc>(&TmxUnRegisterEventHx),  // 7
    reinterpret_cast<TmxProc>(&TmxGetVersion),         // 8
};

}  // namespace

TMX_EXPORT TmxProc TmxProcByOrdinal(uint32_t ordinal) {
  if (ordinal == 0 || ordinal > TMX_ORDINAL_LAST) return nullptr;
  return kOrdinalTable[ordinal];
}
