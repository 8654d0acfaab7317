#pragma once
// One hxboardd per device folder: an exclusive lock on a file in the folder, taken
// before the daemon touches anything else and held for its whole life. The file names
// the process that holds it, and only the daemon's user can open it (whoever can open
// it can hold its lock). A lock held while the file names no live daemon is stale: the
// file is replaced, in one step, by a fresh one already locked (daemons replacing it
// take turns on the lock of a file beside it).
#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>

#include "hx/platform/unique_fd.hpp"

namespace hx::driver {

inline constexpr const char* kLockFileName = "hxboardd.lock";

class FolderLock {
 public:
  // Creates the folder when it is missing and takes the lock; empty with *error saying
  // why (another daemon holds it: which process; or the folder cannot be used).
  static std::optional<FolderLock> Acquire(const std::filesystem::path& folder, std::string* error);

  // Writes the holder's process id into the lock file (after a daemon detached, its
  // own id).
  void RecordHolder(pid_t pid);

 private:
  explicit FolderLock(platform::UniqueFd fd) : fd_(std::move(fd)) {}
  platform::UniqueFd fd_;
};

}  // namespace hx::driver
