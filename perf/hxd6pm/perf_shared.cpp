/*
 * Maps the block that processes share and wraps it for the provider. Attach derives the block's
 * name, maps it and hands the mapping over. A writer then fills the board list before
 * PublishDeviceReady, and a reader checks DeviceReady before relying on it.
 */
#include "perf_shared.hpp"

#include <algorithm>
#include <cerrno>
#include <span>

#include "perf_shared_name.hpp"

namespace hx::perf::hxd6pm {

std::optional<SharedBlock> SharedBlock::Attach(platform::SharedMemoryError* error) {
  std::string problem;
  const std::optional<std::string> name = PerfSharedName(&problem);
  if (!name) {
    if (error != nullptr) *error = {EINVAL, problem};
    return std::nullopt;
  }
  auto memory = platform::SharedMemory::Attach(
      *name, sizeof(PerfShared),
      [](std::span<std::byte> block) {
        auto* shared = reinterpret_cast<PerfShared*>(block.data());
        WriteObjectTemplate(shared->objectTemplate);
      },
      error);
  if (!memory) return std::nullopt;
  return SharedBlock(std::move(*memory));
}

// memory_ is declared before shared_, so the pointer comes from the moved-in member, not the
// emptied parameter.
SharedBlock::SharedBlock(platform::SharedMemory memory)
    : memory_(std::move(memory)), shared_(reinterpret_cast<PerfShared*>(memory_.bytes().data())) {}

bool SharedBlock::DeviceReady() const {
  // Acquire pairs with the release store below: whoever reads nonzero also sees the list written
  // before it.
  return std::atomic_ref<std::uint32_t>(shared_->deviceReady).load(std::memory_order_acquire) != 0;
}

void SharedBlock::PublishDeviceReady() {
  std::atomic_ref<std::uint32_t>(shared_->deviceReady).store(1, std::memory_order_release);
}

std::uint32_t BoardCount(const PerfShared& shared) { return std::min(shared.boardCount, devaccess::kMaxBoards); }

}  // namespace hx::perf::hxd6pm
