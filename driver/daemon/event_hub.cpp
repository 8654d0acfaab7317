#include "event_hub.hpp"

#include <openssl/rand.h>

#include "hx/devaccess/device.hpp"

namespace hx::driver {

std::shared_ptr<Session> EventHub::Open(devaccess::DriverFamily family, int instance) {
  auto session = std::make_shared<Session>();
  session->family = family;
  session->instance = instance;
  if (RAND_bytes(reinterpret_cast<unsigned char*>(&session->token), sizeof session->token) != 1) return nullptr;
  std::lock_guard lock(mutex_);
  if (shutdown_) return nullptr;
  session->id = nextId_;
  nextId_ += 4;
  sessions_[session->id] = session;
  return session;
}

std::shared_ptr<Session> EventHub::Find(std::uint32_t id, std::uint64_t token) {
  std::lock_guard lock(mutex_);
  auto it = sessions_.find(id);
  if (it == sessions_.end() || it->second->token != token || !it->second->open) return nullptr;
  return it->second;
}

void EventHub::Close(const std::shared_ptr<Session>& session) {
  std::lock_guard lock(mutex_);
  session->open = false;
  sessions_.erase(session->id);
  changed_.notify_all();
}

void EventHub::Raise(const devaccess::HxEvent& event) {
  std::lock_guard lock(mutex_);
  for (auto& [id, session] : sessions_) {
    if (session->events.size() >= kQueueLimit) session->events.pop_front();
    session->events.push_back(event);
  }
  changed_.notify_all();
}

std::optional<devaccess::HxEvent> EventHub::Wait(const std::shared_ptr<Session>& session, std::uint32_t* error) {
  std::unique_lock lock(mutex_);
  if (session->cancelPending) {
    session->cancelPending = false;
    *error = devaccess::kErrorOperationAborted;
    return std::nullopt;
  }
  const std::uint64_t cancel = session->cancelGeneration;
  const std::uint64_t fail = failGeneration_;
  ++session->waiting;
  changed_.wait(lock, [&] {
    return !session->events.empty() || !session->open || shutdown_ || session->cancelGeneration != cancel ||
           failGeneration_ != fail;
  });
  --session->waiting;
  if (!session->events.empty() && session->open && !shutdown_ && session->cancelGeneration == cancel &&
      failGeneration_ == fail) {
    auto event = session->events.front();
    session->events.pop_front();
    return event;
  }
  *error = (!session->open || shutdown_) ? devaccess::kErrorDeviceGone
           : failGeneration_ != fail     ? devaccess::kErrorGenFailure
                                         : devaccess::kErrorOperationAborted;
  return std::nullopt;
}

void EventHub::Cancel(const std::shared_ptr<Session>& session) {
  std::lock_guard lock(mutex_);
  if (session->waiting > 0) {
    ++session->cancelGeneration;
  } else {
    session->cancelPending = true;
  }
  changed_.notify_all();
}

void EventHub::FailPendingWaits() {
  std::lock_guard lock(mutex_);
  ++failGeneration_;
  changed_.notify_all();
}

void EventHub::Shutdown() {
  std::lock_guard lock(mutex_);
  shutdown_ = true;
  changed_.notify_all();
}

std::size_t EventHub::sessionCount() {
  std::lock_guard lock(mutex_);
  return sessions_.size();
}

}  // namespace hx::driver
