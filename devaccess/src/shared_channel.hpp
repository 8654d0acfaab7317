#pragma once
// The client's side of a session's shared region (hx/devaccess/shared_region.hpp):
// the mapped region and watch page, and the slots that calls on any thread take.
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>

#include "hx/devaccess/control_codes.hpp"
#include "hx/devaccess/shared_region.hpp"
#include "hx/devaccess/wire_protocol.hpp"
#include "hx/platform/unique_fd.hpp"

namespace hx::devaccess {

class SharedChannel {
 public:
  // Maps what the driver passed; null when it cannot be mapped or does not have the
  // announced layout: the session then keeps to its socket. `notify` holds the slots'
  // notify descriptors (all or none: without them no call is submitted); `hangUp` is
  // a copy of the session's primary connection, which the driver closes when it goes.
  static std::shared_ptr<SharedChannel> Map(platform::UniqueFd region, platform::UniqueFd watch,
                                            std::vector<platform::UniqueFd> notify, platform::UniqueFd hangUp,
                                            std::uint32_t slots, std::uint32_t slotBytes);
  ~SharedChannel();
  SharedChannel(const SharedChannel&) = delete;
  SharedChannel& operator=(const SharedChannel&) = delete;

  enum class Outcome {
    Answered,
    NoSlot,    // the call does not fit a slot, or none is free: it takes the socket
    TimedOut,  // the deadline passed; the slot stays out of use until answered
    Gone,      // the driver no longer holds the session, or answered nonsense
    Closed,    // the channel was closed meanwhile
    Pending,   // a submitted call whose answer is not in yet
  };
  // One call through a free slot. `alive` tells whether the driver still holds the
  // session; it is asked only while the call sleeps, and may take the caller's locks:
  // the caller holds none (DeviceConnection::CallShared).
  Outcome Call(const wire::ControlRequest& request, wire::Deadline deadline, const std::function<bool()>& alive,
               wire::ControlReply& reply);

  // A call submitted without waiting: which slot, and how to know it is this
  // process's and this call's.
  struct Submitted {
    int slot = -1;
    std::uint32_t sequence = 0;
    wire::Deadline deadline{};
    std::uint64_t forkGeneration = 0;
  };
  // Publishes the request with kSlotNotify and returns at once: Pending (the call in
  // *call), NoSlot (no notify descriptors, the call does not fit, or no slot is free:
  // it takes a path that waits) or Closed.
  Outcome Submit(const wire::ControlRequest& request, wire::Deadline deadline, Submitted* call);
  // The slot's wait descriptor: readable once the answer is in, the deadline passed,
  // the driver went away or the channel closed. -1 when it cannot be made.
  int WaitDescriptor(const Submitted& call) const { return slotWaits_[static_cast<std::size_t>(call.slot)].get(); }
  // Never blocks: Pending while the answer is not in and none of the ends above came;
  // Answered with the reply; TimedOut, Gone or Closed, the slot then kept out of use
  // until answered. A call of another process (a parent's, seen in a child after
  // fork()) answers Gone without a look at the slot.
  Outcome Collect(const Submitted& call, wire::ControlReply& reply);
  // Gives up on a pending call: its slot stays out of use until answered.
  void Abandon(const Submitted& call);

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
  // Tells the driver of a request just published.
  // The slot for `request`, encoded into `encoded`; -1 when it does not fit a slot
  // or none is free.
  int TakeSlotFor(const wire::ControlRequest& request, wire::Bytes& encoded);
  // Writes the request into the slot, publishes it with `state` and rings; its sequence.
  std::uint32_t Publish(int slot, std::span<const std::uint8_t> encoded, std::uint32_t state);
  void Ring();
  // Takes the answer out of the slot and frees it: Answered, or Gone for nonsense.
  Outcome Decode(int slot, std::uint32_t sequence, wire::ControlReply& reply);
  // The slot's wait descriptor, made on its first submitted call: an epoll set of its
  // notify descriptor, a timer for the call's deadline and the session's hang-up.
  bool PrepareWait(int slot);
  bool HungUp() const;
  // Sets the slot's timer to expire at `deadline` (and remembers it); false when it
  // cannot be set.
  bool ArmTimer(std::size_t slot, wire::Deadline deadline);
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
  // Set by Map, then constant but for a slot's wait descriptors, which only the call
  // holding the slot makes (and reads).
  std::array<platform::UniqueFd, shared::kRegionSlots> notify_;
  std::array<platform::UniqueFd, shared::kRegionSlots> slotTimers_;
  std::array<platform::UniqueFd, shared::kRegionSlots> slotWaits_;
  std::array<wire::Deadline, shared::kRegionSlots> slotArmed_{};  // when each slot's timer expires
  platform::UniqueFd hangUp_;
};

// A call DeviceConnection::Submit published, until its answer is collected; one
// thread at a time uses it. Dropped before that, it is abandoned.
class PendingCall {
 public:
  PendingCall(std::shared_ptr<SharedChannel> channel, const SharedChannel::Submitted& call);
  ~PendingCall();
  PendingCall(const PendingCall&) = delete;
  PendingCall& operator=(const PendingCall&) = delete;

  // Readable once Collect has something to say: the answer, the deadline, the
  // driver's end or the handle's closing.
  int descriptor() const;
  enum class State { Pending, Answered, Failed };
  // Never blocks. Failed sets *error: kErrorTimeout, kErrorDeviceGone (the driver
  // went away, or this is a child of the process that submitted the call) or
  // kErrorInvalidHandle (closed). Answered and Failed end the call.
  State Collect(wire::ControlReply& reply, std::uint32_t* error);

 private:
  const std::shared_ptr<SharedChannel> channel_;
  const SharedChannel::Submitted call_;
  bool done_ = false;
};

}  // namespace hx::devaccess
