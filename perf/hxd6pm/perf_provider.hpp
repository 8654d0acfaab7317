#pragma once
// The library's state in one process and the work of its three entry points: the
// shared block, attached when the library is loaded, and this process's own handle
// on the driver's main-family instance 0.
#include <cstdint>
#include <mutex>
#include <optional>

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
  // The set-up that runs once per lifetime of the shared block, under its lock.
  std::uint32_t SetUpOnce(std::uint32_t openError);
  void WriteInstances(std::span<std::uint8_t> out, std::uint32_t boards);

  std::optional<SharedBlock> shared_;
  std::uint32_t attachError_ = kSuccess;  // why there is no shared block
  std::mutex deviceMutex_;                // the handle, between this process's threads
  devaccess::DeviceHandle device_;
};

}  // namespace hx::perf::hxd6pm
