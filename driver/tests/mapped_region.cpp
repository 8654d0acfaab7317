#include "mapped_region.hpp"

#include <sys/mman.h>

#include <cstring>
#include <thread>

#include "hx/devaccess/futex.hpp"

namespace hx::testref {

namespace shared = devaccess::shared;

MappedRegion::MappedRegion(const RawClient::SharedOpen& open) {
  base_ = ::mmap(nullptr, shared::kRegionBytes, PROT_READ | PROT_WRITE, MAP_SHARED, open.descriptors[0].get(), 0);
  if (base_ == MAP_FAILED) base_ = nullptr;
}

MappedRegion::~MappedRegion() {
  if (base_) ::munmap(base_, shared::kRegionBytes);
}

void MappedRegion::Publish(std::uint32_t slot, std::uint32_t sequence, const wire::Bytes& payload,
                           std::uint32_t stateFlags) {
  std::uint8_t* at = Slot(slot);
  std::memcpy(at + shared::kPayloadOffset, payload.data(), payload.size());
  shared::Word(at, shared::kLengthOffset).store(static_cast<std::uint32_t>(payload.size()));
  shared::Word(at, shared::kSequenceOffset).store(sequence);
  shared::Word(at, shared::kStateOffset).store(shared::kSlotRequest | stateFlags);
  shared::Word(base_, shared::kSubmittedOffset).fetch_add(1);
  shared::Word(base_, shared::kDoorbellOffset).fetch_add(1);
  devaccess::FutexWake(shared::WordAt(base_, shared::kDoorbellOffset), 1);
}

std::optional<wire::ControlReply> MappedRegion::Answer(std::uint32_t slot, std::uint32_t sequence,
                                                       std::chrono::milliseconds limit) {
  std::uint8_t* at = Slot(slot);
  const auto end = std::chrono::steady_clock::now() + limit;
  while ((shared::Word(at, shared::kStateOffset).load() & shared::kSlotStateMask) != shared::kSlotAnswer) {
    if (std::chrono::steady_clock::now() >= end) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::microseconds(100));
  }
  if (shared::Word(at, shared::kSequenceOffset).load() != sequence) return std::nullopt;
  const std::uint32_t length = shared::Word(at, shared::kLengthOffset).load();
  if (length > shared::kPayloadBytes) return std::nullopt;
  return wire::DecodeControlReply(std::span<const std::uint8_t>(at + shared::kPayloadOffset, length));
}

RegionClient::RegionClient(const std::filesystem::path& socket) : client_(socket) {
  auto open = client_.OpenShared();
  if (!open || open->descriptors.size() != shared::kRegionDescriptors + open->notify) return;
  region_ = std::make_unique<MappedRegion>(*open);
  watch_ = ::mmap(nullptr, shared::kWatchPageBytes, PROT_READ, MAP_SHARED, open->descriptors[1].get(), 0);
  if (watch_ == MAP_FAILED) watch_ = nullptr;
}

RegionClient::~RegionClient() {
  if (watch_) ::munmap(watch_, shared::kWatchPageBytes);
}

bool RegionClient::ready() const { return region_ && region_->mapped() && watch_; }

std::uint32_t RegionClient::busyWorkers() const { return shared::Word(watch_, shared::kBusyOffset).load(); }

}  // namespace hx::testref
