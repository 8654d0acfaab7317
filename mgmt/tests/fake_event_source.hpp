#pragma once
// A stand-in for the driver's event wait: the test raises events, fails waits, and
// can wait until the waiter has taken every event raised so far.
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>

#include "event_source.hpp"

namespace hx::mgmt::testing {

class FakeDriver : public std::enable_shared_from_this<FakeDriver> {
 public:
  void Raise(std::uint32_t code, std::int32_t bus, std::int32_t device);
  // The pending wait, or the next one, of the latest session ends without an event.
  void FailWait();
  // Blocks until a waiter sits in Wait with no event left to take.
  void AwaitIdleWaiter();
  // Further opens fail.
  void RefuseOpen();
  int opened() const;

  EventSourceFactory Factory();

 private:
  class Source;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<devaccess::HxEvent> events_;
  bool fail_ = false;
  bool refuseOpen_ = false;
  int waiting_ = 0;
  int opened_ = 0;
};

}  // namespace hx::mgmt::testing
