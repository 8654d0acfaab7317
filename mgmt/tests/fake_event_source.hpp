#pragma once
// A stand-in for the driver's event wait: the test raises events, fails waits, takes
// the driver away and brings it back, and can wait until the waiter has taken every
// event raised so far.
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>

#include "event_source.hpp"

namespace hx::mgmt::testing {

class FakeDriver : public std::enable_shared_from_this<FakeDriver> {
 public:
  void Raise(std::uint32_t code, std::int32_t bus, std::int32_t device);
  // The pending wait, or the next one, of the latest session ends without an event.
  void FailWait();
  // Blocks until a waiter sits in Wait on a session of the driver as it is now, with
  // no event left to take and no failure pending.
  void AwaitIdleWaiter();
  // The driver goes away (pending waits fail, connections fail) or comes back.
  void GoAway();
  void ComeBack();
  // The driver restarts: pending waits fail, sessions open again on their next connection.
  void Restart();
  int opened() const;    // sessions opened
  int attempts() const;  // connections tried, answered or not
  // Blocks until at least `count` connections were tried.
  void AwaitAttempts(int count);

  EventSourceFactory Factory();

 private:
  class Source;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<devaccess::HxEvent> events_;
  bool fail_ = false;
  bool away_ = false;
  int generation_ = 1;          // which run of the driver
  std::map<int, int> waiting_;  // waits pending, by the driver run of their session
  int opened_ = 0;
  int attempts_ = 0;
};

}  // namespace hx::mgmt::testing
