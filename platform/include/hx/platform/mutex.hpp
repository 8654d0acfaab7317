#pragma once
// A mutex, its scoped lock and a thread role the thread-safety analysis understands
// (thread_annotations.hpp): the standard library's are not annotated.
#include <mutex>

#include "hx/platform/thread_annotations.hpp"

namespace hx::platform {

// std::mutex, annotated. lock()/unlock() are there for what has to hold a lock beyond
// one scope (across fork()); everything else takes a MutexLock.
class CAPABILITY("mutex") Mutex {
 public:
  constexpr Mutex() noexcept = default;
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  void lock() ACQUIRE() { mutex_.lock(); }
  void unlock() RELEASE() { mutex_.unlock(); }

 private:
  friend class MutexLock;
  std::mutex mutex_;
};

// Holds a Mutex from construction to destruction, or from lock() to unlock() in
// between. native() is the same lock as a std::unique_lock, for a
// std::condition_variable: a predicate that reads guarded fields says so with
// REQUIRES on the lambda, since the analysis sees it as a function of its own.
class SCOPED_CAPABILITY MutexLock {
 public:
  explicit MutexLock(Mutex& mutex) ACQUIRE(mutex) : lock_(mutex.mutex_) {}
  ~MutexLock() RELEASE() {}
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

  void lock() ACQUIRE() { lock_.lock(); }
  void unlock() RELEASE() { lock_.unlock(); }
  std::unique_lock<std::mutex>& native() { return lock_; }

 private:
  std::unique_lock<std::mutex> lock_;
};

// A capability no lock stands behind: the role of one thread, an event loop's say, so
// that what only that thread touches says so (GUARDED_BY, REQUIRES) and the compiler
// checks that no other function reaches it. The functions that run in the role claim
// it with Claim(); nothing is checked at run time.
class CAPABILITY("role") ThreadRole {
 public:
  void Claim() const ASSERT_CAPABILITY(this) {}
};

}  // namespace hx::platform
