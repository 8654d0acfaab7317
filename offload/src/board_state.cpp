#include "board_state.hpp"

namespace hx::offload {

void BoardState::Note(std::uint32_t state, const std::string& device) {
  if (state_.load(std::memory_order_acquire) == state) return;
  const std::lock_guard lock(mutex_);
  device_ = device;
  state_.store(state, std::memory_order_release);
}

void BoardState::Note(std::uint32_t state) {
  if (state_.load(std::memory_order_acquire) == state) return;
  const std::lock_guard lock(mutex_);
  state_.store(state, std::memory_order_release);
}

void BoardState::Reset() {
  const std::lock_guard lock(mutex_);
  device_.clear();
  state_.store(0, std::memory_order_release);
}

std::string BoardState::device() const {
  const std::lock_guard lock(mutex_);
  return device_;
}

BoardState& ProcessBoardState() {
  // The library's own, like its engine: unloading the library ends it, leaving
  // nothing on the heap.
  static BoardState state;
  return state;
}

}  // namespace hx::offload
