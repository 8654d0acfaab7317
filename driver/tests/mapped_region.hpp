#pragma once
// A session's shared region mapped the way a client maps it, for tests that write
// requests into its slots themselves and read the daemon's answers back; and such a
// session opened on a socket together with the daemon's watch page.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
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

// A session opened with a shared region on `socket`, the region mapped.
class RegionClient {
 public:
  explicit RegionClient(const std::filesystem::path& socket);
  ~RegionClient();
  RegionClient(const RegionClient&) = delete;
  RegionClient& operator=(const RegionClient&) = delete;
  // Whether the session opened and both its region and the watch page mapped.
  bool ready() const;
  MappedRegion& region() { return *region_; }
  // How many of the daemon's workers are computing an answer (its watch page).
  std::uint32_t busyWorkers() const;

 private:
  RawClient client_;
  std::unique_ptr<MappedRegion> region_;
  void* watch_ = nullptr;
};

}  // namespace hx::testref
