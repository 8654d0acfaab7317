// Sending the library's math and key requests on its device handle.
#include "library_board.hpp"

#include <atomic>

#include "hx/devaccess/control_codes.hpp"
#include "hx/devaccess/device.hpp"
#include "hx/devaccess/discovery.hpp"

namespace hx::offload {

class LibraryBoardSource::HandleBoard final : public BoardDevice {
 public:
  explicit HandleBoard(devaccess::DeviceHandle handle) : handle_(std::move(handle)) {}

  bool SubmitMath(HxMathRequest& request, HxResult& reply) override {
    return Send(devaccess::IOCTL_HX_MATH_REQUEST, &request, devaccess::kHxMathRequestSize, reply);
  }
  bool SubmitKey(HxKeyRequest& request, HxResult& reply) override {
    return Send(devaccess::IOCTL_HX_KEY_REQUEST, &request, devaccess::kHxKeyRequestSize, reply);
  }
  bool gone() const { return gone_.load(std::memory_order_relaxed); }

 private:
  bool Send(std::uint32_t code, void* record, std::uint32_t size, HxResult& reply) {
    if (devaccess::DeviceIoControl(handle_, code, record, size, &reply, devaccess::kHxResultSize)) return true;
    if (devaccess::LastError() == devaccess::kErrorDeviceGone) gone_.store(true, std::memory_order_relaxed);
    return false;
  }

  const devaccess::DeviceHandle handle_;
  std::atomic<bool> gone_{false};
};

LibraryBoardSource::LibraryBoardSource() { Open(); }

void LibraryBoardSource::Open() {
  devaccess::DeviceHandle handle = devaccess::OpenLibraryDevice();
  if (handle.valid()) {
    current_ = std::make_shared<HandleBoard>(std::move(handle));
  } else {
    current_.reset();
  }
}

std::shared_ptr<BoardDevice> LibraryBoardSource::Acquire() {
  if (!current_ || current_->gone()) Open();
  return current_;
}

}  // namespace hx::offload
