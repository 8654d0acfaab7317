#pragma once
// The board behind the driver's device: instance 0 of the main family, else of the
// second, opened at load and again on demand.
//
// A driver that does not answer in time costs one call its deadline; after that the
// board is left alone for a while (the callers compute in software meanwhile): one
// second, doubling while it stays stalled, at most half a minute. The first call after
// the pause tries the board again.
#include <atomic>
#include <chrono>
#include <memory>

#include "board_device.hpp"

namespace hx::offload {

// When a stalled board may be tried again.
class StallBackoff {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::milliseconds kFirst{1000};
  static constexpr std::chrono::milliseconds kLongest{30000};

  bool Pausing(Clock::time_point now) const;
  void Stalled(Clock::time_point now);  // a call timed out
  void Answered();                      // a call got its answer in time

 private:
  std::atomic<Clock::rep> until_{0};  // ticks of Clock since its epoch
  std::atomic<Clock::rep> pause_{0};
};

class LibraryBoardSource final : public BoardSource {
 public:
  LibraryBoardSource();  // opens the device at once
  // The open device; opens it again when none is open or the open one's driver
  // went away (a daemon restart), so that later calls find the new one. Null while
  // the driver is stalled and left alone.
  std::shared_ptr<BoardDevice> Acquire() override;

 private:
  class HandleBoard;
  void Open();

  std::shared_ptr<StallBackoff> backoff_ = std::make_shared<StallBackoff>();
  std::shared_ptr<HandleBoard> current_;
};

}  // namespace hx::offload
