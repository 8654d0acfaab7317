#pragma once
// A session's shared region mapped the way a client maps it, for tests that write
// requests into its slots themselves and read the daemon's answers back.
#include <chrono>
#include <cstdint>
#include <optional>

#include "daemon_probe.hpp"
#include "hx/devaccess/shared_region.hpp"

namespace hx::testref {

class MappedRegion {
 public:
  explicit MappedRegion(const RawClient::SharedOpen& open);
  ~MappedRegion();
  MappedRegion(const MappedRegion&) = delete;
  MappedRegion& operator=(const MappedRegion&) = delete;
  bool mapped() const { return base_ != nullptr; }
  void* base() const { return base_; }
  std::uint8_t* Slot(std::uint32_t slot) const {
    return static_cast<std::uint8_t*>(base_) + devaccess::shared::SlotOffset(slot);
  }

  // Publishes a request in a slot the way a client does, ringing the doorbell;
  // `stateFlags` are or-ed into the request state (kSlotWaiting: the caller sleeps).
  void Publish(std::uint32_t slot, std::uint32_t sequence, const wire::Bytes& payload, std::uint32_t stateFlags = 0);
  // The slot's answer once it comes (until the time is up).
  std::optional<wire::ControlReply> Answer(std::uint32_t slot, std::uint32_t sequence, std::chrono::milliseconds limit);

 private:
  void* base_ = nullptr;
};

}  // namespace hx::testref
