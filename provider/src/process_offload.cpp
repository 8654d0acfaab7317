// Setting the requested switches and settings in the bound offload library, by its
// exports EnableHWAccel, EnableHWAccelPublicKey and OffloadConfigure, before the
// binding is next used; and telling whether the board is used.
#include "process_offload.hpp"

#include <openssl/async.h>

#include <atomic>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "board_notice.hpp"
#include "hx/offload/hxmodex.h"
#include "hx/platform/debug_output.hpp"
#include "hx/platform/library.hpp"

namespace hx::provider {

namespace {

// The longest device path a notice names.
constexpr std::size_t kNoticePathBytes = 512;

std::mutex gMutex;
OffloadSwitches gRequested;                 // guarded by gMutex
std::optional<ProviderSettings> gSettings;  // guarded by gMutex
std::atomic<bool> gPending{false};          // gRequested or gSettings hold what is not yet set

void Report(const std::string& text) noexcept {
  try {
    platform::DebugOutput("helixor provider: " + text);
  } catch (...) {
  }
}

// The bound library's exports beyond OffloadModExpo. The library is found again by
// its registered name in the suite's library folder: the loader hands back the copy
// the binding loaded, whose state is the process's.
struct LibraryExports {
  std::optional<platform::SuiteLibrary> library;
  std::string error;  // why `library` is empty
  HxOffloadConfigureFn* configure = nullptr;
  HxOffloadBoardStateFn* boardState = nullptr;
};

// Found once: the process's binding never changes.
const LibraryExports& Exports(const offload_binding::ExpoOffload& offload) {
  static const LibraryExports* const exports = [&offload] {
    auto* found = new (std::nothrow) LibraryExports();
    if (found == nullptr || !offload.bound()) return found;
    found->library = platform::SuiteLibrary::Load(offload.registeredName(), &found->error);
    if (found->library) {
      found->configure = found->library->Function<HxOffloadConfigureFn>("OffloadConfigure");
      found->boardState = found->library->Function<HxOffloadBoardStateFn>("OffloadBoardState");
    }
    return found;
  }();
  static const LibraryExports none;
  return exports != nullptr ? *exports : none;
}

void ApplySwitches(const OffloadSwitches& switches, const platform::SuiteLibrary& library) {
  for (auto [name, value] : {std::pair{kEnableHWAccelName, switches.hwAccel},
                             std::pair{kEnableHWAccelPublicKeyName, switches.hwAccelPublicKey}}) {
    if (!value) continue;
    auto* enable = library.Function<HxEnableHWAccelFn>(name);
    if (enable == nullptr) {
      Report(library.path() + " has no " + name);
      continue;
    }
    const int stored = enable(*value ? 1 : 0);
    Report(std::string(name) + "(" + (*value ? "1" : "0") + ") in " + library.path() + " stored " +
           std::to_string(stored));
  }
}

void ApplySettings(const ProviderSettings& settings, const LibraryExports& exports) {
  if (!settings.deviceDir && !settings.callTimeout) return;
  if (exports.configure == nullptr) {
    Report(exports.library->path() + " has no OffloadConfigure; it keeps the environment's device folder and deadline");
    return;
  }
  const std::string deviceDir = settings.deviceDir ? settings.deviceDir->string() : std::string();
  const HxOffloadSettings record{HX_OFFLOAD_SETTINGS_VERSION, deviceDir.c_str(),
                                 settings.callTimeout ? static_cast<std::uint32_t>(settings.callTimeout->count()) : 0};
  if (exports.configure(&record) != 1) Report(exports.library->path() + " refused the configured settings");
}

void Apply(const OffloadSwitches& switches, const std::optional<ProviderSettings>& settings,
           const offload_binding::ExpoOffload& offload) {
  if (!offload.bound()) {
    Report("no offload library is bound; the configured switches and settings have nothing to act on");
    return;
  }
  const LibraryExports& exports = Exports(offload);
  if (!exports.library) {
    Report(exports.error);
    return;
  }
  ApplySwitches(switches, *exports.library);
  if (settings) ApplySettings(*settings, exports);
}

// Tells the board's use when it changed: the binding's refusal, else the library's
// state as its last open or request left it.
void TellUse(const offload_binding::ExpoOffload& offload) noexcept {
  if (!offload.bound()) {
    const bool registered = !offload.registeredName().empty() || !offload.refusal().empty();
    TellBoardUse(registered ? BoardUse::kLibraryNotLoaded : BoardUse::kNothingRegistered, offload.refusal());
    return;
  }
  HxOffloadBoardStateFn* const boardState = Exports(offload).boardState;
  if (boardState == nullptr) return;
  if (BoardUseToldAlready(BoardUseOfLibraryState(boardState(HX_OFFLOAD_BOARD_STATE_VERSION, nullptr, 0)))) return;
  char device[kNoticePathBytes] = {};
  const BoardUse now = BoardUseOfLibraryState(boardState(HX_OFFLOAD_BOARD_STATE_VERSION, device, sizeof device));
  TellBoardUse(now, device);
}

}  // namespace

void RequestOffloadSwitches(const OffloadSwitches& switches) {
  if (!switches.any()) return;
  const std::lock_guard lock(gMutex);
  if (switches.hwAccel) gRequested.hwAccel = switches.hwAccel;
  if (switches.hwAccelPublicKey) gRequested.hwAccelPublicKey = switches.hwAccelPublicKey;
  gPending.store(true, std::memory_order_release);
}

void RequestOffloadSettings(const ProviderSettings& settings) {
  if (!settings.deviceDir && !settings.callTimeout) return;
  const std::lock_guard lock(gMutex);
  if (!gSettings) gSettings.emplace();
  if (settings.deviceDir) gSettings->deviceDir = settings.deviceDir;
  if (settings.callTimeout) gSettings->callTimeout = settings.callTimeout;
  gPending.store(true, std::memory_order_release);
}

namespace {

const offload_binding::ExpoOffload& ProcessOffloadHere() noexcept {
  const offload_binding::ExpoOffload& offload = offload_binding::ExpoOffload::ForProcess();
  if (gPending.load(std::memory_order_acquire)) {
    try {
      const std::lock_guard lock(gMutex);
      if (gPending.load(std::memory_order_relaxed)) {
        Apply(gRequested, gSettings, offload);
        gRequested = {};
        gSettings.reset();
        gPending.store(false, std::memory_order_relaxed);
      }
    } catch (...) {
      Report("the configured switches and settings could not be set");
    }
  }
  TellUse(offload);
  return offload;
}

}  // namespace

const offload_binding::ExpoOffload& ProcessOffload() noexcept {
  // The first call binds the library: it reads the registration, loads the library,
  // which opens its device, and finds its exports: work for a thread's whole stack,
  // which an OpenSSL asynchronous job's (32 KiB) is not. Inside a job that first call
  // runs on a thread of its own.
  static std::atomic<bool> bound{false};
  if (!bound.load(std::memory_order_acquire) && ASYNC_get_current_job() != nullptr) {
    try {
      std::thread([] { ProcessOffloadHere(); }).join();
    } catch (...) {
    }
  }
  bound.store(true, std::memory_order_release);
  return ProcessOffloadHere();
}

}  // namespace hx::provider
