/*
 * Keeps one process-wide, mutex-guarded list of callback deliveries that tests read back as
 * copies. A delivery is stored and announced before the hook runs on the delivering thread, so a
 * blocking hook holds up that thread but not a waiting test. List and hook outlive a test, hence
 * Reset between tests.
 */
#include "callback_recorder.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace hx::mgmt::testing::recorder {

namespace {

struct State {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<Delivery> calls;
  std::function<void()> hook;
};

State& Get() {
  static State state;
  return state;
}

std::uint32_t Record(char callback, std::uint32_t code, const char* text) {
  State& s = Get();
  std::function<void()> hook;
  {
    std::lock_guard lock(s.mutex);
    s.calls.push_back({callback, code, text});
    // Copied so that it runs with the mutex released; a blocking hook would otherwise lock out
    // AwaitCount.
    hook = s.hook;
  }
  s.changed.notify_all();
  if (hook) hook();
  return 1;
}

}  // namespace

std::uint32_t CallbackA(std::uint32_t code, const char* text) { return Record('A', code, text); }
std::uint32_t CallbackB(std::uint32_t code, const char* text) { return Record('B', code, text); }

void Reset() {
  State& s = Get();
  std::lock_guard lock(s.mutex);
  s.calls.clear();
  s.hook = nullptr;
}

void SetHook(std::function<void()> hook) {
  State& s = Get();
  std::lock_guard lock(s.mutex);
  s.hook = std::move(hook);
}

std::vector<Delivery> AwaitCount(std::size_t count) {
  State& s = Get();
  std::unique_lock lock(s.mutex);
  // Calls recorded before this point count too, as the condition is checked before sleeping.
  const bool arrived = s.changed.wait_for(lock, std::chrono::seconds(30), [&] { return s.calls.size() >= count; });
  EXPECT_TRUE(arrived) << "expected " << count << " callback calls, got " << s.calls.size();
  return s.calls;
}

std::vector<Delivery> Calls() {
  State& s = Get();
  std::lock_guard lock(s.mutex);
  return s.calls;
}

}  // namespace hx::mgmt::testing::recorder
