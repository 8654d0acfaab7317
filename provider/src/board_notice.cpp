// The board's use as told on the debug output channel and on stderr.
#include "board_notice.hpp"

#include <atomic>
#include <mutex>

#include "hx/offload/hxmodex.h"
#include "hx/platform/debug_output.hpp"

namespace hx::provider {

namespace {

// Turns a change in whether the board is used into one line of text and writes it out.
// TellBoardUse compares the new state with gTold, has BoardUseNotice word the change, stores the
// state and then prints. Because only the last told state is kept, a board that fails, recovers
// and fails again is told each time, while a new detail under an unchanged state is not.
constexpr std::string_view kPrefix = "helixor provider: ";
constexpr std::string_view kDetailMark = "{}";

// Why the board is not used, "{}" standing for the detail.
struct Reason {
  BoardUse use;
  std::string_view text;
};
constexpr Reason kReasons[] = {
    {BoardUse::kNothingRegistered, "nothing is registered as ExpoOffload"},
    {BoardUse::kLibraryNotLoaded, "the registered offload library is not loaded: {}"},
    {BoardUse::kNoDevice, "no device in {}"},
    {BoardUse::kPermissionDenied, "permission denied on {}"},
    {BoardUse::kNotAnswering, "the driver at {} is not answering"},
};

std::atomic<BoardUse> gTold{BoardUse::kUnknown};
std::mutex gTelling;  // one change told at a time, in the order they are found

}  // namespace

BoardUse BoardUseOfLibraryState(std::uint32_t state) {
  switch (state) {
    case HX_OFFLOAD_BOARD_IN_USE: return BoardUse::kInUse;
    case HX_OFFLOAD_BOARD_NO_DEVICE: return BoardUse::kNoDevice;
    case HX_OFFLOAD_BOARD_PERMISSION_DENIED: return BoardUse::kPermissionDenied;
    case HX_OFFLOAD_BOARD_NOT_ANSWERING: return BoardUse::kNotAnswering;
    // A state not listed above becomes kUnknown, which TellBoardUse passes over without touching
    // gTold.
    default: return BoardUse::kUnknown;
  }
}

std::string BoardUseNotice(BoardUse told, BoardUse now, std::string_view detail) {
  if (now == told || now == BoardUse::kUnknown) return {};
  if (now == BoardUse::kInUse) {
    return told == BoardUse::kUnknown ? std::string() : std::string(kPrefix) + "the board is in use again";
  }
  for (const Reason& reason : kReasons) {
    if (reason.use != now) continue;
    std::string why(reason.text);
    // A text without the mark, such as the one for kNothingRegistered, is used as it is and the
    // detail is dropped.
    if (const std::size_t mark = why.find(kDetailMark); mark != std::string::npos) {
      why.replace(mark, kDetailMark.size(), detail);
    }
    return std::string(kPrefix) + "the board is not used (" + why + "): OpenSSL computes instead";
  }
  return {};
}

bool BoardUseToldAlready(BoardUse now) noexcept {
  return now == BoardUse::kUnknown || gTold.load(std::memory_order_acquire) == now;
}

void TellBoardUse(BoardUse now, std::string_view detail) noexcept {
  if (BoardUseToldAlready(now)) return;
  try {
    const std::lock_guard lock(gTelling);
    const BoardUse told = gTold.load(std::memory_order_relaxed);
    // Another thread may have told the same state between the unlocked check and taking the lock,
    // so it is compared again here.
    if (told == now) return;
    const std::string notice = BoardUseNotice(told, now, detail);
    // Stored even when there is nothing to print: a silent first kInUse must still count as told,
    // or each later call would take the lock again.
    gTold.store(now, std::memory_order_release);
    if (notice.empty()) return;
    platform::DebugOutput(notice);
    // When the debug channel already goes to stderr, a second write would show the line twice.
    if (!platform::DebugOutputGoesToStderr()) platform::WriteStderrLine(notice);
  } catch (...) {
  }
}

}  // namespace hx::provider
