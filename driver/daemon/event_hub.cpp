/*
 * Hands board events to open sessions and listeners, and settles the waits that sessions leave
 * pending. A pending wait is held twice, in the hub's map by id and in its session's queue of ids,
 * and EndWait removes both together. Methods that end waits with an answer collect the callbacks
 * under mutex_ and call them through Run after releasing it, so a callback does not run under that
 * lock. Raise also holds raiseMutex_ throughout, which keeps deliveries in order.
 */
#include "event_hub.hpp"

#include <openssl/rand.h>

#include <vector>

#include "hx/devaccess/device.hpp"

namespace hx::driver {

using devaccess::DriverFamily;

namespace {
std::size_t Index(DriverFamily family) { return family == DriverFamily::Main ? 0 : 1; }
}  // namespace

std::shared_ptr<Session> EventHub::Open(DriverFamily family, int instance) {
  auto session = std::make_shared<Session>();
  session->family = family;
  session->instance = instance;
  // The result is null when no random token can be drawn, and also after Shutdown, so callers must
  // test it.
  if (RAND_bytes(reinterpret_cast<unsigned char*>(&session->token), sizeof session->token) != 1) return nullptr;
  platform::MutexLock lock(mutex_);
  if (shutdown_) return nullptr;
  session->id = nextId_;
  // Ids go up in steps of four: 0x100, 0x104, 0x108.
  nextId_ += 4;
  sessions_[session->id] = session;
  return session;
}

std::shared_ptr<Session> EventHub::Find(std::uint32_t id, std::uint64_t token) {
  platform::MutexLock lock(mutex_);
  auto it = sessions_.find(id);
  if (it == sessions_.end() || it->second->token != token || !it->second->open) return nullptr;
  return it->second;
}

// An id no longer in the map is ignored, so a wait that has already ended cannot end twice. The
// map entry is erased last because it supplies the callback and keeps the session alive while its
// queue is edited.
void EventHub::EndWait(std::uint64_t wait, std::optional<devaccess::HxEvent> event, std::uint32_t error,
                       std::vector<Ending>& endings) {
  auto it = waits_.find(wait);
  if (it == waits_.end()) return;
  auto& queue = it->second.session->waits;
  std::erase(queue, wait);
  endings.push_back({std::move(it->second.done), event, error});
  waits_.erase(it);
}

// The loop ends because each EndWait takes the front id off the queue, which relies on every
// queued id having an entry in waits_.
void EventHub::EndAllWaits(Session& session, std::uint32_t error, std::vector<Ending>& endings) {
  while (!session.waits.empty()) EndWait(session.waits.front(), std::nullopt, error, endings);
}

void EventHub::Run(std::vector<Ending>& endings) {
  for (auto& ending : endings) ending.done(ending.event, ending.error);
}

void EventHub::Close(const std::shared_ptr<Session>& session) {
  std::vector<Ending> endings;
  {
    platform::MutexLock lock(mutex_);
    // Callers may still hold the session pointer; with this flag cleared, a later Wait on it ends
    // at once with kErrorDeviceGone.
    session->open = false;
    sessions_.erase(session->id);
    session->events.clear();
    EndAllWaits(*session, devaccess::kErrorDeviceGone, endings);
  }
  Run(endings);
}

void EventHub::Raise(DriverFamily family, const devaccess::HxEvent& event) {
  // Held until the last callback returns, so a second raise cannot overtake this one. A callback
  // run from here must not call Raise or Unsubscribe, which take the same mutex.
  platform::MutexLock order(raiseMutex_);
  std::vector<Ending> endings;
  std::vector<Listener> listeners;
  {
    platform::MutexLock lock(mutex_);
    for (auto& [id, session] : sessions_) {
      if (session->family != family) continue;
      // One event ends only the session's oldest wait and is then not queued: with waits A and B
      // pending, the first event goes to A and the next to B.
      if (!session->waits.empty()) {
        EndWait(session->waits.front(), event, 0, endings);
        continue;
      }
      if (session->events.size() >= kQueueLimit) session->events.pop_front();
      session->events.push_back(event);
    }
    // Copied so that the listeners can be called without mutex_ held.
    for (const auto& [id, listener] : listeners_) listeners.push_back(listener);
  }
  Run(endings);
  for (const auto& listener : listeners) listener(family, event);
}

std::uint64_t EventHub::Wait(const std::shared_ptr<Session>& session, WaitDone done) {
  std::optional<devaccess::HxEvent> event;
  std::uint32_t error = 0;
  {
    platform::MutexLock lock(mutex_);
    // The order of the tests matters: a closed session comes before a pending cancel, then an
    // injected failure, then a queued event. A cancelled or failed wait therefore leaves the
    // queued events for the next one.
    std::uint32_t& failNext = failNext_[Index(session->family)];
    if (!session->open || shutdown_) {
      error = devaccess::kErrorDeviceGone;
    } else if (session->cancelPending) {
      session->cancelPending = false;
      error = devaccess::kErrorOperationAborted;
    } else if (failNext > 0) {
      --failNext;
      error = devaccess::kErrorGenFailure;
    } else if (!session->events.empty()) {
      event = session->events.front();
      session->events.pop_front();
    } else {
      // Ids start at 1, which leaves 0 free to mean that the wait has already ended.
      const std::uint64_t id = nextWait_++;
      waits_.emplace(id, PendingWait{session, std::move(done)});
      session->waits.push_back(id);
      return id;
    }
  }
  done(event, error);
  return 0;
}

void EventHub::Abandon(std::uint64_t wait) {
  // Declared before the lock, so the dropped callback is destroyed only after the lock is
  // released.
  std::vector<Ending> endings;
  platform::MutexLock lock(mutex_);
  EndWait(wait, std::nullopt, 0, endings);
  // The endings are dropped: nobody is left to tell.
}

void EventHub::Cancel(const std::shared_ptr<Session>& session) {
  std::vector<Ending> endings;
  {
    platform::MutexLock lock(mutex_);
    if (session->waits.empty()) {
      // This is a flag, not a count: two cancels with no wait pending abort only one later wait.
      session->cancelPending = true;
    } else {
      EndAllWaits(*session, devaccess::kErrorOperationAborted, endings);
    }
  }
  Run(endings);
}

void EventHub::FailWaits(DriverFamily family, std::uint32_t count) {
  std::vector<Ending> endings;
  {
    platform::MutexLock lock(mutex_);
    // Ids are gathered first because EndWait erases from the map being walked; map order puts the
    // oldest first.
    std::vector<std::uint64_t> pending;
    for (const auto& [id, wait] : waits_) {
      if (wait.session->family == family) pending.push_back(id);
    }
    // With 3 waits pending, a count of 5 fails all 3 and leaves 2 for later waits, a count of 1
    // fails the oldest, and 0 fails all 3 and leaves nothing.
    std::size_t failing = pending.size();
    if (count > 0) {
      failing = std::min<std::size_t>(failing, count);
      failNext_[Index(family)] += count - static_cast<std::uint32_t>(failing);
    }
    for (std::size_t i = 0; i < failing; ++i) EndWait(pending[i], std::nullopt, devaccess::kErrorGenFailure, endings);
  }
  Run(endings);
}

void EventHub::Shutdown() {
  std::vector<Ending> endings;
  {
    platform::MutexLock lock(mutex_);
    // Set under the same lock that ends the waits, so no new wait can slip in between and stay
    // pending.
    shutdown_ = true;
    for (auto& [id, session] : sessions_) EndAllWaits(*session, devaccess::kErrorDeviceGone, endings);
  }
  Run(endings);
}

std::uint64_t EventHub::Subscribe(Listener listener) {
  platform::MutexLock lock(mutex_);
  const std::uint64_t id = nextListener_++;
  listeners_.emplace(id, std::move(listener));
  return id;
}

void EventHub::Unsubscribe(std::uint64_t subscription) {
  platform::MutexLock order(raiseMutex_);  // no raise is still calling it once this returns
  platform::MutexLock lock(mutex_);
  listeners_.erase(subscription);
}

EventHub::Counts EventHub::counts() {
  platform::MutexLock lock(mutex_);
  return {sessions_.size(), waits_.size(), listeners_.size()};
}

}  // namespace hx::driver
