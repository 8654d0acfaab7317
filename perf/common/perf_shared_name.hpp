#pragma once
// The name of libhxd6pm's shared block, where the board list of one driver lives:
// one block per user and device folder, so that processes on another daemon's
// folder never write into this one's list. The name is a base, "-", and sixteen hex
// digits keyed on the device folder (HX_DEVICE_DIR, its links resolved). The base is
// HX_PERF_SHM_NAME when set, written as a name of letters, digits, '.', '_' and '-'
// or in shm_open's form with one leading '/'; otherwise "helixor-hxd6pm-UID".
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "hx/platform/paths.hpp"
#include "hx/platform/shared_memory.hpp"

namespace hx::perf {

inline constexpr const char* kPerfShmNameVariable = "HX_PERF_SHM_NAME";
inline constexpr std::size_t kPerfShmKeyDigits = 16;
// What SharedMemory takes, less the key and its dash.
inline constexpr std::size_t kPerfShmBaseLength = 200 - kPerfShmKeyDigits - 1;

// FNV-1a over the device folder's path, links resolved where it exists.
inline std::string DeviceFolderKey() {
  std::error_code ignored;
  std::filesystem::path folder = std::filesystem::weakly_canonical(platform::DeviceDir(), ignored);
  if (folder.empty()) folder = std::filesystem::absolute(platform::DeviceDir(), ignored).lexically_normal();
  std::uint64_t hash = 0xcbf29ce484222325u;
  for (const char c : folder.string()) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 0x100000001b3u;
  }
  char digits[kPerfShmKeyDigits + 1];
  std::snprintf(digits, sizeof digits, "%016llx", static_cast<unsigned long long>(hash));
  return digits;
}

// The block's name; empty, with *problem saying why, when HX_PERF_SHM_NAME is set to
// something that cannot name it.
inline std::optional<std::string> PerfSharedName(std::string* problem = nullptr) {
  std::string base;
  if (const char* given = std::getenv(kPerfShmNameVariable); given != nullptr && *given != '\0') {
    std::string_view name(given);
    if (name.front() == '/') name.remove_prefix(1);
    if (name.size() > kPerfShmBaseLength || !platform::SharedMemory::ValidName(name)) {
      if (problem != nullptr) {
        *problem = std::string(kPerfShmNameVariable) + "=" + given + " is not a shared memory name: letters, " +
                   "digits, '.', '_' and '-', at most " + std::to_string(kPerfShmBaseLength) +
                   " characters, after one leading '/' at most";
      }
      return std::nullopt;
    }
    base = name;
  } else {
    base = "helixor-hxd6pm-" + std::to_string(::geteuid());
  }
  return base + "-" + DeviceFolderKey();
}

}  // namespace hx::perf
