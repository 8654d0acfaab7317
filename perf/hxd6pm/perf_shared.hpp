#pragma once
// PerfShared: the block that every process of this user with the library loaded
// on the same device folder shares (named by perf_shared_name.hpp). It holds the board list last read from the driver
// and the object's definition with its title indices rebased by the one-time set-up.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>

#include "board_object.hpp"
#include "hx/devaccess/records.hpp"
#include "hx/platform/shared_memory.hpp"

namespace hx::perf::hxd6pm {

struct PerfShared {
  std::uint32_t initDone;     // the one-time set-up has run, in whatever process
  std::uint32_t deviceReady;  // a board list read from a driver is here; set once it is complete
  std::uint8_t instanceName[kMaxInstances][kNameSlotBytes];  // UTF-16LE; 0 "_Total", 1 to 9 the boards
  std::uint32_t instanceNameBytes[kMaxInstances];
  devaccess::HxStatsQuery boardLocation[kMaxInstances];  // entry 0 has no board
  std::uint32_t boardCount;                              // at most 9
  std::uint8_t objectTemplate[kDefinitionLength];
};
static_assert(std::is_trivially_copyable_v<PerfShared>);
static_assert(offsetof(PerfShared, instanceName) == 8 && offsetof(PerfShared, instanceNameBytes) == 328 &&
              offsetof(PerfShared, boardLocation) == 368 && offsetof(PerfShared, boardCount) == 448 &&
              offsetof(PerfShared, objectTemplate) == 452 && sizeof(PerfShared) == 596);
static_assert(std::atomic_ref<std::uint32_t>::is_always_lock_free, "flags are shared between processes");

// The board count of a copy of the block, never above 9 whatever the block holds.
std::uint32_t BoardCount(const PerfShared& shared);

class SharedBlock {
 public:
  // The first process to attach finds the object's definition written in.
  static std::optional<SharedBlock> Attach(platform::SharedMemoryError* error);

  PerfShared& data() const { return *shared_; }
  platform::SharedMemory::Lock Lock() const { return memory_.Exclusive(); }

  bool DeviceReady() const;
  void PublishDeviceReady();  // after the board list is written

 private:
  explicit SharedBlock(platform::SharedMemory memory);
  platform::SharedMemory memory_;
  PerfShared* shared_;
};

}  // namespace hx::perf::hxd6pm
