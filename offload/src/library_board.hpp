#pragma once
// The board behind the driver's device: instance 0 of the main family, else of the
// second, opened at load and again on demand.
#include <memory>

#include "board_device.hpp"

namespace hx::offload {

class LibraryBoardSource final : public BoardSource {
 public:
  LibraryBoardSource();  // opens the device at once
  // The open device; opens it again when none is open or the open one's driver
  // went away (a daemon restart), so that later calls find the new one.
  std::shared_ptr<BoardDevice> Acquire() override;

 private:
  class HandleBoard;
  void Open();

  std::shared_ptr<HandleBoard> current_;
};

}  // namespace hx::offload
