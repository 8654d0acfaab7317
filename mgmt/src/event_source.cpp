#include "event_source.hpp"

#include "hx/devaccess/control_codes.hpp"
#include "hx/devaccess/discovery.hpp"

namespace hx::mgmt {

std::unique_ptr<EventSource> DeviceEventSource::Open() {
  devaccess::DeviceHandle handle = devaccess::OpenLibraryDevice();
  if (!handle) return nullptr;
  return std::unique_ptr<EventSource>(new DeviceEventSource(std::move(handle)));
}

bool DeviceEventSource::Wait(devaccess::HxEvent& event) {
  devaccess::HxEvent received{};
  if (!devaccess::DeviceIoControl(handle_, devaccess::IOCTL_HX_WAIT_EVENT, nullptr, 0, &received,
                                  devaccess::kHxEventSize)) {
    return false;
  }
  event = received;
  return true;
}

void DeviceEventSource::Cancel() {
  devaccess::DeviceIoControl(handle_, devaccess::IOCTL_HX_CANCEL_EVENT, nullptr, 0, nullptr, 0);
}

}  // namespace hx::mgmt
