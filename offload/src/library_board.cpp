// Sending the library's math and key requests on its device handle.
#include "library_board.hpp"

#include <algorithm>
#include <atomic>

#include "hx/devaccess/control_codes.hpp"
#include "hx/devaccess/device.hpp"
#include "hx/devaccess/discovery.hpp"

namespace hx::offload {

// Requests on the board's device handle feed a shared stall timer that decides when the device may
// be used again. Acquire gives null during a pause, and otherwise the current handle, reopening
// when none is open or a request found it gone. Send reports timeouts and answers to the backoff,
// which outlives each handle, so a reopened device inherits the pause length. Requests may run
// outside the engine's lock, hence the atomics; current_ is a plain pointer, so calls of Acquire
// must be serialised.
bool StallBackoff::Pausing(Clock::time_point now) const {
  return now.time_since_epoch().count() < until_.load(std::memory_order_relaxed);
}

void StallBackoff::Stalled(Clock::time_point now) {
  const Clock::rep first = std::chrono::duration_cast<Clock::duration>(kFirst).count();
  const Clock::rep longest = std::chrono::duration_cast<Clock::duration>(kLongest).count();
  const Clock::rep previous = pause_.load(std::memory_order_relaxed);
  // Successive timeouts pause for 1, 2, 4, 8, 16 and then 30 seconds, as 32 is cut to the limit.
  const Clock::rep pause = previous == 0 ? first : std::min(previous * 2, longest);
  pause_.store(pause, std::memory_order_relaxed);
  until_.store(now.time_since_epoch().count() + pause, std::memory_order_relaxed);
}

// Only the length is cleared, so the next stall starts at one second again; a pause already
// running still ends at until_.
void StallBackoff::Answered() {
  if (pause_.load(std::memory_order_relaxed) != 0) pause_.store(0, std::memory_order_relaxed);
}

class LibraryBoardSource::HandleBoard final : public BoardDevice {
 public:
  HandleBoard(devaccess::DeviceHandle handle, std::shared_ptr<StallBackoff> backoff)
      : handle_(std::move(handle)), backoff_(std::move(backoff)) {}

  bool SubmitMath(HxMathRequest& request, HxResult& reply) override {
    return Send(devaccess::IOCTL_HX_MATH_REQUEST, &request, devaccess::kHxMathRequestSize, reply);
  }
  bool SubmitKey(HxKeyRequest& request, HxResult& reply) override {
    return Send(devaccess::IOCTL_HX_KEY_REQUEST, &request, devaccess::kHxKeyRequestSize, reply);
  }
  bool gone() const { return gone_.load(std::memory_order_relaxed); }

 private:
  bool Send(std::uint32_t code, void* record, std::uint32_t size, HxResult& reply) {
    if (devaccess::DeviceIoControl(handle_, code, record, size, &reply, devaccess::kHxResultSize)) {
      backoff_->Answered();
      return true;
    }
    const std::uint32_t error = devaccess::LastError();
    // The mark is sticky: this handle is never reused, and the next Acquire outside a pause opens
    // a new one.
    if (error == devaccess::kErrorDeviceGone) gone_.store(true, std::memory_order_relaxed);
    if (error == devaccess::kErrorTimeout) backoff_->Stalled(StallBackoff::Clock::now());
    return false;
  }

  const devaccess::DeviceHandle handle_;
  const std::shared_ptr<StallBackoff> backoff_;
  std::atomic<bool> gone_{false};
};

LibraryBoardSource::LibraryBoardSource() { Open(); }

void LibraryBoardSource::Open() {
  devaccess::DeviceHandle handle = devaccess::OpenLibraryDevice();
  if (handle.valid()) {
    current_ = std::make_shared<HandleBoard>(std::move(handle), backoff_);
  } else {
    current_.reset();
    if (devaccess::LastError() == devaccess::kErrorTimeout) backoff_->Stalled(StallBackoff::Clock::now());
  }
}

std::shared_ptr<BoardDevice> LibraryBoardSource::Acquire() {
  if (backoff_->Pausing(StallBackoff::Clock::now())) return nullptr;
  if (!current_ || current_->gone()) Open();
  // Shared ownership keeps a replaced handle alive until the last request using it returns.
  return current_;
}

}  // namespace hx::offload
