#pragma once
// What the library's last open or request found of the board, for its callers to
// tell (OffloadBoardState): in use, or why not, with the device it is about.
// Process-wide and thread-safe; noting an unchanged state is one atomic read.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

namespace hx::offload {

class BoardState {
 public:
  // One of the HX_OFFLOAD_BOARD_ states of hxmodex.h.
  void Note(std::uint32_t state, const std::string& device);
  // The same, about the device noted last.
  void Note(std::uint32_t state);
  // Back to HX_OFFLOAD_BOARD_UNKNOWN, when the settings changed.
  void Reset();
  std::uint32_t state() const { return state_.load(std::memory_order_acquire); }
  // The device path noted with the state.
  std::string device() const;

 private:
  std::atomic<std::uint32_t> state_{0};
  mutable std::mutex mutex_;
  std::string device_;  // guarded by mutex_
};

// The process's record, noted by the board source (library_board.hpp).
BoardState& ProcessBoardState();

}  // namespace hx::offload
