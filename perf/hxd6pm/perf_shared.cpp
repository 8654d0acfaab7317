/*
 * Attaches the shared memory block that processes using the same name have in common, and views
 * its bytes as a PerfShared. The ready flag is accessed atomically, so it can be tested without
 * the block's lock.
 */
#include "perf_shared.hpp"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <span>

namespace hx::perf::hxd6pm {

std::string PerfSharedName() {
  const char* name = std::getenv("HX_PERF_SHM_NAME");
  if (name != nullptr && *name != '\0') return name;
  // The effective user id gives each user a separate default block.
  return "helixor-hxd6pm-" + std::to_string(::geteuid());
}

std::optional<SharedBlock> SharedBlock::Attach(platform::SharedMemoryError* error) {
  auto memory = platform::SharedMemory::Attach(
      PerfSharedName(), sizeof(PerfShared),
      [](std::span<std::byte> block) {
        auto* shared = reinterpret_cast<PerfShared*>(block.data());
        WriteObjectTemplate(shared->objectTemplate);
      },
      error);
  if (!memory) return std::nullopt;
  return SharedBlock(std::move(*memory));
}

// shared_ points into memory_, which must therefore be initialised first.
SharedBlock::SharedBlock(platform::SharedMemory memory)
    : memory_(std::move(memory)), shared_(reinterpret_cast<PerfShared*>(memory_.bytes().data())) {}

bool SharedBlock::DeviceReady() const {
  return std::atomic_ref<std::uint32_t>(shared_->deviceReady).load(std::memory_order_acquire) != 0;
}

// Call after the board list is stored: the release pairs with the acquire in DeviceReady().
void SharedBlock::PublishDeviceReady() {
  std::atomic_ref<std::uint32_t>(shared_->deviceReady).store(1, std::memory_order_release);
}

std::uint32_t BoardCount(const PerfShared& shared) { return std::min(shared.boardCount, devaccess::kMaxBoards); }

}  // namespace hx::perf::hxd6pm
