#pragma once
// Key-request load on the boards, sent through instance 0 as the offload library does.
#include <atomic>
#include <cstdint>
#include <thread>

namespace hx::perf::testing {

// Sends `count` small modular additions; returns how many the boards completed.
std::uint32_t SendKeyRequests(std::uint32_t count);

// Sends requests on a thread of its own from construction until destruction.
class BackgroundKeyLoad {
 public:
  BackgroundKeyLoad();
  ~BackgroundKeyLoad();
  std::uint64_t sent() const { return sent_.load(); }

 private:
  std::atomic<bool> stop_{false};
  std::atomic<std::uint64_t> sent_{0};
  std::thread thread_;
};

}  // namespace hx::perf::testing
