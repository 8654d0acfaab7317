#pragma once
// The board behind the driver's device: instance 0 of the main family, else of the
// second, opened at load and again on demand.
//
// Every call waits for its answer no longer than its patience (answer_times.hpp):
// a few times as long as the board's recent answers of that kind took, never more
// than the call deadline. A call that goes past it gives up (its late answer is
// discarded) and opens the process's breaker (board_breaker.hpp): the board is then
// left alone, its callers computing in software, until a probe finds it answering
// again.
#include <memory>

#include "answer_times.hpp"
#include "board_breaker.hpp"
#include "board_device.hpp"

namespace hx::offload {

class LibraryBoardSource final : public BoardSource {
 public:
  LibraryBoardSource();  // opens the device at once
  // The open device; opens it again when none is open or the open one's driver
  // went away (a daemon restart), so that later calls find the new one. Null when it
  // does not open, or the breaker leaves the driver alone meanwhile.
  std::shared_ptr<BoardDevice> Acquire() override;
  void LockForFork() override;
  void UnlockAfterFork() override;
  // Drops the open device and opens it again with the process's settings as they
  // are now (the device folder, the call deadline), with a new breaker and new
  // answer times.
  void Reconfigure() override;

 private:
  // What every device this source opens shares: the process's breaker, the answer
  // times of the board and the call deadline.
  struct Pace {
    Pace();
    const AnswerTimes::Duration deadline;
    BoardBreaker breaker;
    AnswerTimes times;
  };
  class HandleBoard;
  // Opens the device, waiting for the driver no longer than an open's patience; the
  // outcome reported to the breaker as that of a call admitted with `pass`.
  void Open(BoardBreaker::Pass pass);

  std::shared_ptr<Pace> pace_ = std::make_shared<Pace>();
  std::shared_ptr<HandleBoard> current_;
};

}  // namespace hx::offload
