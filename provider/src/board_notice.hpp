#pragma once
// The notices that say whether the board computes the process's RSA: a line on the
// debug output channel and on stderr when the board stops being used, naming why and
// that OpenSSL computes instead, and one when it is in use again. Told once per
// change of state, however many operations pass meanwhile; thread-safe, and one
// atomic read for an unchanged state.
//
//   helixor provider: the board is not used (no device in /run/helixor): OpenSSL computes instead
//   helixor provider: the board is in use again
#include <cstdint>
#include <string>
#include <string_view>

namespace hx::provider {

enum class BoardUse : std::uint8_t {
  kUnknown,  // nothing known yet: nothing to tell
  kInUse,
  kNothingRegistered,  // no "ExpoOffload" registration
  kLibraryNotLoaded,   // the registered library does not load or is not an offload library
  kNoDevice,           // detail: the device folder
  kPermissionDenied,   // detail: the device socket
  kNotAnswering,       // detail: the device socket
};

// The use an OffloadBoardState answer of the library tells.
BoardUse BoardUseOfLibraryState(std::uint32_t state);

// The line that tells a change from `told` to `now`; empty when there is none to
// tell (the first state being "in use", or "unknown").
std::string BoardUseNotice(BoardUse told, BoardUse now, std::string_view detail);

// True when `now` is what was told last: the caller need not gather the detail.
bool BoardUseToldAlready(BoardUse now) noexcept;

// Tells `now` with its detail when it is not what was told last.
void TellBoardUse(BoardUse now, std::string_view detail) noexcept;

}  // namespace hx::provider
