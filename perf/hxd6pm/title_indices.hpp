#pragma once
// The object's title indices, "First Counter" and "First Help", from the Performance
// key of the boards' driver service (HXD6W2K, or HXD6NT4 on Windows NT 4.0).
#include <cstdint>

namespace hx::perf::hxd6pm {

// Registry error codes.
inline constexpr std::uint32_t kErrorFileNotFound = 2;  // the key or a value is missing
inline constexpr std::uint32_t kErrorInvalidData = 13;  // a value is not a 4-byte number
inline constexpr std::uint32_t kErrorBadDb = 1009;      // the hive cannot be read

struct TitleIndices {
  std::uint32_t status = 0;  // 0, or the registry's error code
  std::uint32_t firstCounter = 0;
  std::uint32_t firstHelp = 0;
};

TitleIndices ReadTitleIndices();

}  // namespace hx::perf::hxd6pm
