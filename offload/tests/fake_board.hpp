#pragma once
// A board in software for the unit tests: answers math and key requests with
// OpenSSL, the way the driver does (output lengths rounded up to whole 32-bit words,
// never beyond the capacity), counts them, checks their layout, and misbehaves on
// request.
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

#include "board_device.hpp"

namespace hx::offload::testing {

class FakeBoard final : public BoardDevice {
 public:
  enum class Reply {
    kCompute,         // the right answer
    kFailCall,        // the call itself fails
    kFailResult,      // the call succeeds with a non-zero result
    kAnswerOne,       // answers 1 (a board that lies)
    kOverlongLength,  // writes back a length beyond the capacity
    kThrow,           // a fault inside the call
  };

  // Decides the reply to the math request with this 0-based number.
  std::function<Reply(int)> mathPlan = [](int) { return Reply::kCompute; };
  // Decides the reply to a key request.
  std::function<Reply(const HxKeyRequest&)> keyPlan = [](const HxKeyRequest&) { return Reply::kCompute; };
  // Runs before a key request's operands are read (a test holds the request here).
  std::function<void(const HxKeyRequest&)> beforeKeyRead;

  bool SubmitMath(HxMathRequest& request, HxResult& reply) override;
  bool SubmitKey(HxKeyRequest& request, HxResult& reply) override;

  std::atomic<int> mathRequests{0};
  std::atomic<int> keyRequests{0};
  std::atomic<std::uint32_t> lastKeyOpcode{0};
  // Requests whose record broke the documented layout (reserved bytes or unused
  // operands not zero, wrong operation, wrong capacity).
  std::atomic<int> layoutErrors{0};

  HxMathRequest lastMath() const;

 private:
  mutable std::mutex mutex_;
  HxMathRequest lastMath_{};
};

// Hands out one FakeBoard; `available` false plays "no device".
class FakeBoardSource final : public BoardSource {
 public:
  explicit FakeBoardSource(std::shared_ptr<FakeBoard> board) : board_(std::move(board)) {}
  std::shared_ptr<BoardDevice> Acquire() override {
    ++acquires;
    return available.load() ? board_ : nullptr;
  }
  std::atomic<bool> available{true};
  std::atomic<int> acquires{0};

 private:
  std::shared_ptr<FakeBoard> board_;
};

}  // namespace hx::offload::testing
