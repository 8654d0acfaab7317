#include "fake_event_source.hpp"

namespace hx::mgmt::testing {

class FakeDriver::Source final : public EventSource {
 public:
  explicit Source(std::shared_ptr<FakeDriver> driver) : driver_(std::move(driver)) {}

  bool Wait(devaccess::HxEvent& event) override {
    FakeDriver& d = *driver_;
    std::unique_lock lock(d.mutex_);
    ++d.waiting_;
    d.changed_.notify_all();
    d.changed_.wait(lock, [&] { return cancelled_ || d.fail_ || !d.events_.empty(); });
    --d.waiting_;
    if (cancelled_ || d.fail_) {
      cancelled_ = d.fail_ = false;
      return false;
    }
    event = d.events_.front();
    d.events_.pop_front();
    d.changed_.notify_all();
    return true;
  }

  void Cancel() override {
    std::lock_guard lock(driver_->mutex_);
    cancelled_ = true;  // this session's wait only
    driver_->changed_.notify_all();
  }

 private:
  std::shared_ptr<FakeDriver> driver_;
  bool cancelled_ = false;  // guarded by the driver's mutex
};

void FakeDriver::Raise(std::uint32_t code, std::int32_t bus, std::int32_t device) {
  std::lock_guard lock(mutex_);
  events_.push_back({code, bus, device});
  changed_.notify_all();
}

void FakeDriver::FailWait() {
  std::lock_guard lock(mutex_);
  fail_ = true;
  changed_.notify_all();
}

void FakeDriver::AwaitIdleWaiter() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return waiting_ > 0 && events_.empty(); });
}

void FakeDriver::RefuseOpen() {
  std::lock_guard lock(mutex_);
  refuseOpen_ = true;
}

int FakeDriver::opened() const {
  std::lock_guard lock(mutex_);
  return opened_;
}

EventSourceFactory FakeDriver::Factory() {
  return [self = shared_from_this()]() -> std::unique_ptr<EventSource> {
    std::lock_guard lock(self->mutex_);
    if (self->refuseOpen_) return nullptr;
    ++self->opened_;
    // A new session: it sees only what is raised from now on.
    self->fail_ = false;
    self->events_.clear();
    return std::make_unique<Source>(self);
  };
}

}  // namespace hx::mgmt::testing
