#pragma once
// The library's board device: instance 0 of the main family, else of the second,
// opened at load, or on the first call that finds a driver when none answered then.
// Once open, the handle follows its driver (a restarted driver gets a new session on
// the next call). A call takes the handle that is current when it starts and keeps
// it alive to its end, so that a close on one thread never pulls a handle from under
// a request running on another.
#include <memory>
#include <mutex>

#include "hx/devaccess/device.hpp"

namespace hx::mgmt {

class SharedDevice {
 public:
  using Handle = std::shared_ptr<const devaccess::DeviceHandle>;

  SharedDevice();  // opens at once; a failed open is retried by EnsureOpen

  // Opens when none is open; the handle afterwards (null when still none).
  Handle EnsureOpen();
  void Close();

 private:
  static Handle Open();

  mutable std::mutex mutex_;
  Handle handle_;
};

}  // namespace hx::mgmt
