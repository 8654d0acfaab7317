/*
 * Reads board events through a driver session that Connect opens and Cancel ends for good; Wait
 * needs a successful Connect before it.
 */
#include "event_source.hpp"

#include "hx/devaccess/control_codes.hpp"
#include "hx/devaccess/discovery.hpp"

namespace hx::mgmt {

std::unique_ptr<EventSource> DeviceEventSource::Make() { return std::unique_ptr<EventSource>(new DeviceEventSource); }

bool DeviceEventSource::Connect() {
  std::lock_guard lock(mutex_);
  if (cancelled_) return false;
  if (!handle_) {
    handle_ = devaccess::OpenLibraryDevice();
    return handle_.valid();
  }
  // Any call opens the session again when its driver went away; this one is cheap.
  std::uint32_t count = 0;
  // Only the success of the call matters; the count is discarded.
  return devaccess::DeviceIoControl(handle_, devaccess::IOCTL_HX_GET_BOARD_COUNT, nullptr, 0, &count, sizeof count);
}

bool DeviceEventSource::Wait(devaccess::HxEvent& event) {
  devaccess::HxEvent received{};
  // Made without the mutex: this call blocks, and holding the lock would keep Cancel from reaching
  // the driver.
  if (!devaccess::DeviceIoControl(handle_, devaccess::IOCTL_HX_WAIT_EVENT, nullptr, 0, &received,
                                  devaccess::kHxEventSize)) {
    return false;
  }
  event = received;
  return true;
}

void DeviceEventSource::Cancel() {
  std::lock_guard lock(mutex_);
  // Keeps a later Connect from opening a new session after the close below.
  cancelled_ = true;
  if (!handle_) return;
  devaccess::DeviceIoControl(handle_, devaccess::IOCTL_HX_CANCEL_EVENT, nullptr, 0, nullptr, 0);
  handle_.Close();
}

}  // namespace hx::mgmt
