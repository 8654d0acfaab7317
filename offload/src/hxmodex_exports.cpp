// libhxmodex's exports and its load and unload.
//
// At load the library opens the board's device (a failed open is retried by every
// call), takes the Windows version once, and starts with an empty cache and both
// switches on. At unload the device is closed.
#include "hx/offload/hxmodex.h"

#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "board_state.hpp"
#include "dh_offload.hpp"
#include "hx/platform/call_timeout.hpp"
#include "hx/platform/debug_output.hpp"
#include "hx/platform/os_version.hpp"
#include "hx/platform/process_settings.hpp"
#include "library_board.hpp"
#include "offload_engine.hpp"

#define HXMODEX_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

using hx::offload::OffloadEngine;

// The one engine of the process, created when the library is loaded.
class LoadedLibrary {
 public:
  // A failure leaves the library without an engine (software only); nothing escapes
  // into the loading process.
  LoadedLibrary() noexcept {
    try {
      auto board = std::make_unique<hx::offload::LibraryBoardSource>();
      engine_ = std::make_unique<OffloadEngine>(std::move(board), hx::platform::IsWindowsXpOrLater(),
                                                &hx::platform::DebugOutput);
    } catch (...) {
      hx::platform::DebugOutput(hx::offload::kLoadExceptionText);
    }
  }
  OffloadEngine* engine() const noexcept { return engine_.get(); }

 private:
  std::unique_ptr<OffloadEngine> engine_;
};

const LoadedLibrary gLibrary;

// The engine's locks around fork(). Installed after the engine's board source opened
// its device, which installed the device access's own handlers: the handlers that
// prepare run in the reverse order, so the library's lock is taken before the
// connections' state locks, the order a call takes them in. Unloading the library
// removes them.
void LockForFork() { gLibrary.engine()->LockForFork(); }
void UnlockAfterFork() { gLibrary.engine()->UnlockAfterFork(); }
[[maybe_unused]] const bool gForkHandlers =
    gLibrary.engine() != nullptr && ::pthread_atfork(LockForFork, UnlockAfterFork, UnlockAfterFork) == 0;

}  // namespace

HXMODEX_EXPORT int OffloadModExpo(const uint8_t* base, const uint8_t* exponent, uint32_t exponentBytes,
                                  const uint8_t* modulus, uint32_t modulusBytes, uint8_t* result, const void* reserved,
                                  uint32_t /*flags*/) {
  OffloadEngine* engine = gLibrary.engine();
  if (engine == nullptr) return 0;
  return engine->OffloadModExpo(base, exponent, exponentBytes, modulus, modulusBytes, result, reserved);
}

HXMODEX_EXPORT int EnableHWAccel(int on) {
  OffloadEngine* engine = gLibrary.engine();
  return engine != nullptr ? engine->EnableHWAccel(on) : 0;
}

HXMODEX_EXPORT int EnableHWAccelPublicKey(int on) {
  OffloadEngine* engine = gLibrary.engine();
  return engine != nullptr ? engine->EnableHWAccelPublicKey(on) : 0;
}

// The process's own settings: checked whole before any is taken, then set in this
// library's copy of the platform (which its device access reads), and the device
// opened again with them.
HXMODEX_EXPORT int OffloadConfigure(const HxOffloadSettings* settings) {
  try {
    if (settings == nullptr || settings->version < 1) return 0;
    std::optional<std::filesystem::path> deviceDir;
    if (settings->deviceDir != nullptr && *settings->deviceDir != '\0') {
      deviceDir = hx::platform::ParseFolderSetting(settings->deviceDir);
      if (!deviceDir) return 0;
    }
    std::optional<std::chrono::milliseconds> callTimeout;
    if (settings->callTimeoutMs != 0) {
      callTimeout = hx::platform::ParseCallTimeout(std::to_string(settings->callTimeoutMs));
      if (!callTimeout) return 0;
    }
    hx::platform::SetDeviceDirOverride(deviceDir.value_or(std::filesystem::path()));
    hx::platform::SetCallTimeoutOverride(callTimeout);
    if (OffloadEngine* engine = gLibrary.engine()) engine->Reconfigure();
    return 1;
  } catch (...) {
    return 0;
  }
}

HXMODEX_EXPORT uint32_t OffloadBoardState(uint32_t version, char* device, uint32_t deviceBytes) {
  if (version < 1) return HX_OFFLOAD_BOARD_UNKNOWN;
  const hx::offload::BoardState& state = hx::offload::ProcessBoardState();
  const uint32_t answer = state.state();
  if (device != nullptr && deviceBytes > 0) {
    try {
      const std::string path = state.device();
      const std::size_t copied = std::min<std::size_t>(path.size(), deviceBytes - 1);
      std::memcpy(device, path.data(), copied);
      device[copied] = '\0';
    } catch (...) {
      device[0] = '\0';
    }
  }
  return answer;
}

HXMODEX_EXPORT int OffloadModExpoCrt(const uint8_t* base, uint32_t modulusBytes, const uint8_t* p, const uint8_t* q,
                                     const uint8_t* dP, const uint8_t* dQ, const uint8_t* qInv, uint32_t primeBytes,
                                     uint8_t* result, uint32_t /*flags*/) {
  OffloadEngine* engine = gLibrary.engine();
  if (engine == nullptr) return 0;
  return engine->OffloadModExpoCrt(base, modulusBytes, {p, q, dP, dQ, qInv, primeBytes}, result);
}

// Diffie-Hellman (dh_offload.hpp): version 1 of the calls.
HXMODEX_EXPORT int OffloadDhGenerate(uint32_t version, const uint8_t* modulus, uint32_t modulusBytes,
                                     const uint8_t* generator, const uint8_t* userPrivate, uint32_t randomBits,
                                     uint8_t* publicValue, uint8_t* privateValue, uint32_t /*flags*/) {
  OffloadEngine* engine = gLibrary.engine();
  if (engine == nullptr || version != HX_OFFLOAD_DH_VERSION) return 0;
  return hx::offload::OffloadDhGenerate(
      *engine, {modulus, modulusBytes, generator, userPrivate, randomBits, publicValue, privateValue});
}

HXMODEX_EXPORT int OffloadDhAgree(uint32_t version, const uint8_t* modulus, uint32_t modulusBytes,
                                  const uint8_t* privateValue, const uint8_t* peerPublic, uint8_t* sharedKey,
                                  uint32_t /*flags*/) {
  OffloadEngine* engine = gLibrary.engine();
  if (engine == nullptr || version != HX_OFFLOAD_DH_VERSION) return 0;
  return hx::offload::OffloadDhAgree(*engine, {modulus, modulusBytes, privateValue, peerPublic, sharedKey});
}

// The asynchronous CRT exponentiation: an HxOffloadAsyncCall is the engine's
// AsyncCrtCall.
struct HxOffloadAsyncCall {
  std::unique_ptr<hx::offload::AsyncCrtCall> call;
};

HXMODEX_EXPORT int OffloadModExpoCrtSubmit(uint32_t version, const uint8_t* base, uint32_t modulusBytes,
                                           const uint8_t* p, const uint8_t* q, const uint8_t* dP, const uint8_t* dQ,
                                           const uint8_t* qInv, uint32_t primeBytes, HxOffloadAsyncCall** call) {
  OffloadEngine* engine = gLibrary.engine();
  if (engine == nullptr || version < 1 || call == nullptr) return 0;
  auto started = engine->StartModExpoCrt(base, modulusBytes, {p, q, dP, dQ, qInv, primeBytes});
  if (!started) return 0;
  try {
    // The caller owns it until OffloadAsyncRelease.
    *call = std::make_unique<HxOffloadAsyncCall>(HxOffloadAsyncCall{std::move(started)}).release();
    return 1;
  } catch (...) {
    return 0;
  }
}

HXMODEX_EXPORT int OffloadAsyncWaitFd(const HxOffloadAsyncCall* call) {
  return call != nullptr ? call->call->descriptor() : -1;
}

HXMODEX_EXPORT int OffloadAsyncFinish(HxOffloadAsyncCall* call, uint8_t* result) {
  if (call == nullptr || result == nullptr) return 0;
  switch (call->call->Finish(result)) {
    case hx::offload::AsyncCrtCall::State::kPending: return HX_OFFLOAD_ASYNC_PENDING;
    case hx::offload::AsyncCrtCall::State::kAnswered: return 1;
    case hx::offload::AsyncCrtCall::State::kGivenUp: return 0;
  }
  return 0;
}

HXMODEX_EXPORT void OffloadAsyncRelease(HxOffloadAsyncCall* call) {
  const std::unique_ptr<HxOffloadAsyncCall> owned(call);
}
