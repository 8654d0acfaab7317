#pragma once
// The client's side of a session's shared region (hx/devaccess/shared_region.hpp):
// the mapped region and watch page, and the slots that calls on any thread take.
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

#include "hx/devaccess/control_codes.hpp"
#include "hx/devaccess/wire_protocol.hpp"
#include "hx/platform/unique_fd.hpp"

namespace hx::devaccess {

class SharedChannel {
 public:
  // Maps what the driver passed; null when it cannot be mapped or does not have the
  // announced layout: the session then keeps to its socket.
  static std::shared_ptr<SharedChannel> Map(platform::UniqueFd region, platform::UniqueFd watch, std::uint32_t slots,
                                            std::uint32_t slotBytes);
  ~SharedChannel();
  SharedChannel(const SharedChannel&) = delete;
  SharedChannel& operator=(const SharedChannel&) = delete;

  enum class Outcome {
    Answered,
    NoSlot,    // the call does not fit a slot, or none is free: it takes the socket
    TimedOut,  // the deadline passed; the slot stays out of use until answered
    Gone,      // the driver no longer holds the session, or answered nonsense
    Closed,    // the channel was closed meanwhile
  };
  // One call through a free slot. `alive` tells whether the driver still holds the
  // session; it is asked only while the call sleeps, and may take the caller's locks:
  // the caller holds none (DeviceConnection::CallShared).
  Outcome Call(const wire::ControlRequest& request, wire::Deadline deadline, const std::function<bool()>& alive,
               wire::ControlReply& reply);
  // Refuses new calls and ends the ones waiting (they answer Closed).
  void Close();
  // In a child after fork(): the calls the parent's threads had in flight are not
  // this process's.
  static void ForgetParentCalls();

 private:
  SharedChannel() = default;
  int TakeSlot();
  void ReleaseSlot(int slot);
  std::uint8_t* Slot(int slot) const;
  bool Answered(int slot) const;
  // `start`: when the request was published; `expected`: how long the last answer of
  // this kind took (0 when unknown).
  Outcome Await(int slot, std::chrono::steady_clock::time_point start, wire::Deadline deadline,
                std::chrono::microseconds expected, const std::function<bool()>& alive);

  // Sleeps until `wakeAt` and then, if a processor is left to it, waits awake until
  // `awakeUntil`; whether the answer came.
  bool AwaitDue(int slot, std::chrono::steady_clock::time_point wakeAt,
                std::chrono::steady_clock::time_point awakeUntil);

  // One kind per control code, and one for every code the driver does not know.
  static constexpr std::size_t kAnswerKinds = kControlCodeCount + 1;

  // No lock guards the channel, which calls on any thread share: the mappings are set
  // by Map before the channel is shared and then never change, the rest is atomic.
  void* region_ = nullptr;
  void* watch_ = nullptr;
  std::atomic<std::uint32_t> free_{0};       // slots ready for a call
  std::atomic<std::uint32_t> abandoned_{0};  // slots of calls that gave up before their answer
  std::atomic<std::uint32_t> sequence_{0};
  std::atomic<bool> closed_{false};
  std::array<std::atomic<std::uint32_t>, kAnswerKinds> answerMicros_{};  // by ControlCodeIndex
};

}  // namespace hx::devaccess
