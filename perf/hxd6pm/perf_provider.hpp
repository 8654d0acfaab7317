#pragma once
// The library's state in one process and the work of its three entry points: the
// shared block, attached when the library is loaded, and this process's own handle
// on the driver's main-family instance 0.
//
// The board list follows the driver the handle is on: it is read again whenever the
// handle opens its session on a driver (at the open, when the driver came later, and
// after the driver restarted), and a process that opened without a driver opens its
// handle at a later collection. A collection the driver does not answer returns no
// data, and so does the first one on a driver that restarted since the collection
// before: its counts started again, and no rate may span the restart.
#include <cstdint>
#include <mutex>
#include <optional>
#include <span>

#include "hx/devaccess/device.hpp"
#include "hx/perf/hxd6pm.h"
#include "perf_shared.hpp"

namespace hx::perf::hxd6pm {

// System error codes of the entry points.
inline constexpr std::uint32_t kSuccess = HX_PERF_SUCCESS;
inline constexpr std::uint32_t kMoreData = HX_PERF_MORE_DATA;
inline constexpr std::uint32_t kInvalidParameter = HX_PERF_INVALID_PARAMETER;
inline constexpr std::uint32_t kAccessDenied = 5;
inline constexpr std::uint32_t kNotEnoughMemory = 8;
inline constexpr std::uint32_t kGenFailure = 31;

class PerfProvider {
 public:
  PerfProvider();

  std::uint32_t Open();
  std::uint32_t Collect(const char16_t* query, void** data, std::uint32_t* bytes, std::uint32_t* objects);
  std::uint32_t Close();

 private:
  // What one collection of the statistics came to.
  enum class Collection { Done, NoAnswer, DriverRestarted };

  // The set-up that runs once per lifetime of the shared block, under its lock: the
  // title indices rebased. Its status, or empty when it had run already.
  std::optional<std::uint32_t> SetUpOnce();
  // Opens this process's handle when it is wanted and not open; 0 or the open's error.
  std::uint32_t EnsureDevice();  // deviceMutex_ held
  // Reads the board list of the driver the handle is on into the shared block; false
  // when the driver does not answer.
  bool RefreshBoardList();  // deviceMutex_ held
  // Writes the instances and asks the driver for their statistics.
  Collection WriteInstances(std::span<std::uint8_t> out, const PerfShared& list);  // deviceMutex_ held

  std::optional<SharedBlock> shared_;
  std::uint32_t attachError_ = kSuccess;  // why there is no shared block
  std::mutex deviceMutex_;                // what follows, between this process's threads
  devaccess::DeviceHandle device_;
  bool wanted_ = false;               // opened by HxOpenPerf and not closed since
  std::uint64_t listGeneration_ = 0;  // the handle's session the board list was read on
  bool lastCollected_ = false;        // the last collection that asked the driver returned data
};

}  // namespace hx::perf::hxd6pm
