#pragma once
// The objects behind CryptoAPI handles. A handle is a number that names one live
// object; numbers are never reused within a process and never shared between the
// kinds of object, so a stale or mixed-up handle is recognised instead of followed.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <unordered_map>

namespace hx::capi::detail {

// The next handle number of the process (never 0).
inline std::uintptr_t NextHandleNumber() {
  static constinit std::atomic<std::uintptr_t> next{0x1000};
  return next.fetch_add(4, std::memory_order_relaxed);
}

template <typename T>
class HandleTable {
 public:
  std::uintptr_t Add(std::shared_ptr<T> object) {
    const std::uintptr_t handle = NextHandleNumber();
    const std::unique_lock lock(mutex_);
    objects_.emplace(handle, std::move(object));
    return handle;
  }

  // The object, or null when the handle names none. The caller's reference keeps it
  // alive while another thread removes the handle.
  std::shared_ptr<T> Find(std::uintptr_t handle) const {
    const std::shared_lock lock(mutex_);
    const auto found = objects_.find(handle);
    return found != objects_.end() ? found->second : nullptr;
  }

  bool Remove(std::uintptr_t handle) {
    std::shared_ptr<T> removed;  // released outside the lock
    const std::unique_lock lock(mutex_);
    const auto found = objects_.find(handle);
    if (found == objects_.end()) return false;
    removed = std::move(found->second);
    objects_.erase(found);
    return true;
  }

 private:
  mutable std::shared_mutex mutex_;
  std::unordered_map<std::uintptr_t, std::shared_ptr<T>> objects_;
};

}  // namespace hx::capi::detail
