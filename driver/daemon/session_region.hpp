#pragma once
// The daemon's side of a session's shared region (hx/devaccess/shared_region.hpp): a
// source of work for the pool. Everything in the region is the client's to change at
// any moment, so a request is copied out of its slot once (its length bounded first)
// and only the copy is looked at; the answer is written back in place. A region made
// with notify descriptors (one eventfd per slot) adds one to a slot's after answering
// a request that came with kSlotNotify.
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include "event_hub.hpp"
#include "hx/devaccess/shared_region.hpp"
#include "request_handler.hpp"
#include "sealed_memory.hpp"
#include "worker_pool.hpp"

namespace hx::driver {

class SessionRegion final : public WorkSource, public std::enable_shared_from_this<SessionRegion> {
 public:
  // The region of a session, with notify descriptors when `notify`; null when the
  // system refuses the memory or the descriptors.
  static std::shared_ptr<SessionRegion> Create(std::shared_ptr<Session> session, RequestHandler& handler, bool notify);

  // What the region holds of the daemon's memory.
  static constexpr std::size_t kBytes = devaccess::shared::kRegionBytes;
  // A descriptor of the region for its client.
  platform::UniqueFd Share() const { return memory_.Share(); }
  // Descriptors of the slots' notify eventfds for its client, in slot order; empty for
  // a region made without them, or when one cannot be copied.
  std::vector<platform::UniqueFd> ShareNotify() const;
  // The descriptors a region's notify eventfds may take: its own, and their copies
  // in the open's answer until its client has read them.
  static constexpr std::size_t kNotifyDescriptors = 2 * devaccess::shared::kRegionSlots;
  // What of that this region takes: all of it or, made without them, nothing.
  std::size_t descriptors() const { return notify_[0].valid() ? kNotifyDescriptors : 0; }
  // No request is taken from it any more.
  void Close() { closed_ = true; }

  bool Pending() override;
  std::optional<WorkerPool::Job> Take() REQUIRES(kPoolLock) override;
  std::uint32_t* Doorbell() override;
  void HeardDoorbell(std::uint32_t value) REQUIRES(kPoolLock) override;
  void RangInVain() REQUIRES(kPoolLock) override;
  bool Ignored() REQUIRES(kPoolLock) override;

  // How the request copied out of a slot is answered; public for the fuzz target.
  static devaccess::wire::Bytes Answer(std::span<const std::uint8_t> request, RequestHandler& handler,
                                       const std::shared_ptr<Session>& session);

 private:
  struct SlotWork;
  using NotifyFds = std::array<platform::UniqueFd, devaccess::shared::kRegionSlots>;
  SessionRegion(SealedMemory memory, NotifyFds notify, std::shared_ptr<Session> session, RequestHandler& handler);
  std::uint8_t* Slot(std::uint32_t slot) const;
  void Publish(const SlotWork& work);

  SealedMemory memory_;
  const NotifyFds notify_;  // all valid or none
  std::shared_ptr<Session> session_;
  RequestHandler& handler_;
  std::atomic<bool> closed_{false};
  std::atomic<std::uint32_t> scanned_;     // the submitted count when the slots were last looked at
  std::atomic<std::uint32_t> waiting_{0};  // slots seen with a request, not yet taken
  std::atomic<bool> busy_[devaccess::shared::kRegionSlots] = {};
  std::uint32_t next_ GUARDED_BY(kPoolLock) = 0;  // where the next look starts, for turns among the slots
  // Rings and claims in vain since the last request taken.
  unsigned vain_ GUARDED_BY(kPoolLock) = 0;
  std::uint32_t heard_ GUARDED_BY(kPoolLock) = 0;  // the doorbell's value when a ring was last counted
};

}  // namespace hx::driver
