#pragma once
// Where board events come from: the driver's event wait on a session of its own.
#include <functional>
#include <memory>

#include "hx/devaccess/device.hpp"
#include "hx/devaccess/records.hpp"

namespace hx::mgmt {

class EventSource {
 public:
  virtual ~EventSource() = default;
  // Blocks until the driver has an event; false when the wait ended without one.
  virtual bool Wait(devaccess::HxEvent& event) = 0;
  // Ends the pending Wait on another thread (or the next one, when none is pending).
  virtual void Cancel() = 0;
};

// A fresh source for each start of event delivery; null when none can be had.
using EventSourceFactory = std::function<std::unique_ptr<EventSource>()>;

// IOCTL_HX_WAIT_EVENT and IOCTL_HX_CANCEL_EVENT on a device session opened for this
// source alone: it sees only the events raised after the start, and a cancel left
// over from one start cannot fail the first wait of the next.
class DeviceEventSource final : public EventSource {
 public:
  static std::unique_ptr<EventSource> Open();
  bool Wait(devaccess::HxEvent& event) override;
  void Cancel() override;

 private:
  explicit DeviceEventSource(devaccess::DeviceHandle handle) : handle_(std::move(handle)) {}
  const devaccess::DeviceHandle handle_;
};

}  // namespace hx::mgmt
