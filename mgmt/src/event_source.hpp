#pragma once
// Where board events come from: the driver's event wait on a session of its own.
#include <functional>
#include <memory>
#include <mutex>

#include "hx/devaccess/device.hpp"
#include "hx/devaccess/records.hpp"

namespace hx::mgmt {

class EventSource {
 public:
  virtual ~EventSource() = default;
  // Makes sure the source has a session with a driver that answers: opens one, or
  // lets one whose driver went away open again. False when no driver answers (yet),
  // and once cancelled.
  virtual bool Connect() = 0;
  // Blocks until the driver has an event; false when the wait ended without one.
  virtual bool Wait(devaccess::HxEvent& event) = 0;
  // Ends the pending Wait on another thread, and every call after it: the source is
  // done.
  virtual void Cancel() = 0;
};

// A fresh source for each start of event delivery; null when none can be had.
using EventSourceFactory = std::function<std::unique_ptr<EventSource>()>;

// IOCTL_HX_WAIT_EVENT and IOCTL_HX_CANCEL_EVENT on a device session opened for this
// source alone: it sees only the events raised after it connected, and a cancel
// left over from one start cannot fail the first wait of the next.
class DeviceEventSource final : public EventSource {
 public:
  static std::unique_ptr<EventSource> Make();  // connects on its first Connect()
  bool Connect() override;
  bool Wait(devaccess::HxEvent& event) override;
  // Cancels the wait the driver's way, then closes the session, so that a driver
  // that does not answer the cancel in time cannot hold the wait.
  void Cancel() override;

 private:
  DeviceEventSource() = default;
  std::mutex mutex_;  // guards the handle's replacement and closing, and cancelled_
  devaccess::DeviceHandle handle_;
  bool cancelled_ = false;
};

}  // namespace hx::mgmt
