// Setting the requested switches and settings in the bound offload library, through
// the binding's EnableHWAccel, EnableHWAccelPublicKey and Configure, before the
// binding is next used; and telling whether the board is used.
#include "process_offload.hpp"

#include <openssl/async.h>

#include <array>
#include <atomic>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <utility>

#include "board_notice.hpp"
#include "hx/offload/hxmodex.h"
#include "hx/platform/debug_output.hpp"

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

void ApplySwitches(const OffloadSwitches& switches, const offload_binding::ExpoOffload& offload) {
  using Enable = std::optional<int> (offload_binding::ExpoOffload::*)(bool) const noexcept;
  for (auto [name, value, enable] :
       {std::tuple{kEnableHWAccelName, switches.hwAccel, Enable{&offload_binding::ExpoOffload::EnableHWAccel}},
        std::tuple{kEnableHWAccelPublicKeyName, switches.hwAccelPublicKey,
                   Enable{&offload_binding::ExpoOffload::EnableHWAccelPublicKey}}}) {
    if (!value) continue;
    const std::optional<int> stored = (offload.*enable)(*value);
    if (!stored) {
      Report(offload.libraryPath() + " has no " + name);
      continue;
    }
    Report(std::string(name) + "(" + (*value ? "1" : "0") + ") in " + offload.libraryPath() + " stored " +
           std::to_string(*stored));
  }
}

void ApplySettings(const ProviderSettings& settings, const offload_binding::ExpoOffload& offload) {
  if (!settings.deviceDir && !settings.callTimeout) return;
  const std::string deviceDir = settings.deviceDir ? settings.deviceDir->string() : std::string();
  const HxOffloadSettings record{HX_OFFLOAD_SETTINGS_VERSION, deviceDir.c_str(),
                                 settings.callTimeout ? static_cast<std::uint32_t>(settings.callTimeout->count()) : 0};
  const std::optional<bool> taken = offload.Configure(record);
  if (!taken) {
    Report(offload.libraryPath() + " has no OffloadConfigure; it keeps the environment's device folder and deadline");
  } else if (!*taken) {
    Report(offload.libraryPath() + " refused the configured settings");
  }
}

void Apply(const OffloadSwitches& switches, const std::optional<ProviderSettings>& settings,
           const offload_binding::ExpoOffload& offload) {
  if (!offload.bound()) {
    Report("no offload library is bound; the configured switches and settings have nothing to act on");
    return;
  }
  ApplySwitches(switches, offload);
  if (settings) ApplySettings(*settings, offload);
}

// Tells the board's use when it changed: the binding's refusal, else the library's
// state as its last open or request left it.
void TellUse(const offload_binding::ExpoOffload& offload) noexcept {
  if (!offload.bound()) {
    const bool registered = !offload.registeredName().empty() || !offload.refusal().empty();
    TellBoardUse(registered ? BoardUse::kLibraryNotLoaded : BoardUse::kNothingRegistered, offload.refusal());
    return;
  }
  const std::optional<std::uint32_t> state = offload.BoardState();
  if (!state || BoardUseToldAlready(BoardUseOfLibraryState(*state))) return;
  std::array<char, kNoticePathBytes> device{};
  const std::optional<std::uint32_t> now = offload.BoardState(device);
  if (now) TellBoardUse(BoardUseOfLibraryState(*now), device.data());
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
