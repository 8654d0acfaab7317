/*
 * Shares one device handle among callers by reference count, opening it on demand under a mutex.
 */
#include "shared_device.hpp"

#include "hx/devaccess/discovery.hpp"

namespace hx::mgmt {

SharedDevice::Handle SharedDevice::Open() {
  auto handle = std::make_shared<devaccess::DeviceHandle>(devaccess::OpenLibraryDevice());
  if (!handle->valid()) return nullptr;
  return handle;
}

SharedDevice::SharedDevice() : handle_(Open()) {}

SharedDevice::Handle SharedDevice::EnsureOpen() {
  std::lock_guard lock(mutex_);
  if (!handle_) handle_ = Open();
  return handle_;
}

void SharedDevice::Close() {
  std::lock_guard lock(mutex_);
  // Drops only this object's reference; a caller still holding the handle keeps it alive.
  handle_.reset();
}

}  // namespace hx::mgmt
