/*
 * Simulates a driver's event queue and its sessions in memory, with one mutex and one condition
 * variable shared by the driver and its sources. A source must connect before it waits; it is tied
 * to the driver generation it connected to, and a newer generation ends its wait until it connects
 * again. Tests change the driver's state from their own thread and wake whoever is waiting, in
 * either direction.
 */
#include "fake_event_source.hpp"

namespace hx::mgmt::testing {

class FakeDriver::Source final : public EventSource {
 public:
  explicit Source(std::shared_ptr<FakeDriver> driver) : driver_(std::move(driver)) {}

  bool Connect() override {
    FakeDriver& d = *driver_;
    std::lock_guard lock(d.mutex_);
    ++d.attempts_;
    d.changed_.notify_all();
    if (cancelled_ || d.away_) return false;
    // A source starts at generation 0 and the driver at 1, so the first successful connection
    // opens a session. Reconnecting within the same generation, as after a failed wait, keeps the
    // session and its queued events.
    if (generation_ != d.generation_) {
      // A new session: it sees only what is raised from now on.
      generation_ = d.generation_;
      ++d.opened_;
      d.fail_ = false;
      d.events_.clear();
    }
    return true;
  }

  bool Wait(devaccess::HxEvent& event) override {
    FakeDriver& d = *driver_;
    std::unique_lock lock(d.mutex_);
    auto gone = [&] { return cancelled_ || d.fail_ || generation_ != d.generation_ || d.away_; };
    const int generation = generation_;
    ++d.waiting_[generation];
    d.changed_.notify_all();
    d.changed_.wait(lock, [&] { return gone() || !d.events_.empty(); });
    --d.waiting_[generation];
    // Checked before the queue, so a failed or outdated session returns no event even when one is
    // waiting.
    if (gone()) {
      // One FailWait ends one wait; left set, it would fail the next one too.
      d.fail_ = false;
      return false;
    }
    event = d.events_.front();
    d.events_.pop_front();
    d.changed_.notify_all();
    return true;
  }

  void Cancel() override {
    std::lock_guard lock(driver_->mutex_);
    // Nothing resets this, so a cancelled source cannot connect again.
    cancelled_ = true;  // this session's wait only
    driver_->changed_.notify_all();
  }

 private:
  std::shared_ptr<FakeDriver> driver_;
  int generation_ = 0;      // the driver run of this source's session; guarded by the driver's mutex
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
  // Counting by generation leaves out a waiter still inside a wait from before a restart.
  changed_.wait(lock, [&] { return waiting_[generation_] > 0 && events_.empty() && !fail_ && !away_; });
}

void FakeDriver::GoAway() {
  std::lock_guard lock(mutex_);
  away_ = true;
  events_.clear();
  changed_.notify_all();
}

void FakeDriver::ComeBack() {
  std::lock_guard lock(mutex_);
  away_ = false;
  // Makes older sessions outdated, so the next connection counts as a new one.
  ++generation_;
  changed_.notify_all();
}

void FakeDriver::Restart() {
  std::lock_guard lock(mutex_);
  ++generation_;
  events_.clear();
  changed_.notify_all();
}

int FakeDriver::opened() const {
  std::lock_guard lock(mutex_);
  return opened_;
}

int FakeDriver::attempts() const {
  std::lock_guard lock(mutex_);
  return attempts_;
}

void FakeDriver::AwaitAttempts(int count) {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return attempts_ >= count; });
}

EventSourceFactory FakeDriver::Factory() {
  // The shared pointer keeps the driver alive as long as the factory or a source exists; the
  // driver must itself be owned by a shared_ptr.
  return [self = shared_from_this()]() -> std::unique_ptr<EventSource> { return std::make_unique<Source>(self); };
}

}  // namespace hx::mgmt::testing
