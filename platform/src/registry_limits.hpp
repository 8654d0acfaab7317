#pragma once
// Bounds of the registry store, checked on every write and every read of a hive file.
#include <cstddef>

namespace hx::platform::detail {

// Keys nest at most this deep (the Windows registry allows 512 levels).
inline constexpr std::size_t kMaxKeyDepth = 512;
// A hive file is read whole into memory; a larger one is treated as damaged.
inline constexpr std::size_t kMaxHiveFileBytes = 64u << 20;

}  // namespace hx::platform::detail
