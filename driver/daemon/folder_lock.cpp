#include "folder_lock.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <thread>

#include "hx/platform/system_error_text.hpp"

namespace hx::driver {

namespace {

// The lock file is the daemon's user's alone: whoever can open it can hold its lock.
constexpr mode_t kLockMode = 0600;
// A lock held under the name of no live daemon is given this long to name its holder:
// a daemon writes its process id just after taking the lock.
constexpr auto kHolderGrace = std::chrono::milliseconds(200);
constexpr auto kHolderPoll = std::chrono::milliseconds(10);
// Tries at taking the lock, each of which may find the file replaced meanwhile by a
// daemon that broke a stale lock.
constexpr int kAttempts = 4;
// Beside the lock file: held by the daemon that replaces a stale lock, for one step.
constexpr const char* kReplacingSuffix = ".replacing";
constexpr auto kReplacingPatience = std::chrono::seconds(1);
constexpr const char* kDaemonName = "hxboardd";

std::optional<pid_t> Holder(int fd) {
  char text[32] = {};
  const ssize_t n = ::pread(fd, text, sizeof text - 1, 0);
  std::string pid(text, n > 0 ? static_cast<std::size_t>(n) : 0);
  while (!pid.empty() && (pid.back() == '\n' || pid.back() == ' ')) pid.pop_back();
  if (pid.empty() || pid.size() > 9 || pid.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
  return static_cast<pid_t>(std::stoi(pid));
}

// Whether `pid` is a live hxboardd (a process id of a dead daemon may have been
// given to another program since).
bool LiveDaemon(pid_t pid) {
  if (pid <= 0 || (::kill(pid, 0) != 0 && errno != EPERM)) return false;
  std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
  std::string name;
  if (!std::getline(comm, name)) return true;  // no /proc to tell: alive is all we know
  return name == kDaemonName;
}

bool SameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// Whether `fd` is still the file at `path` (a daemon breaking a stale lock replaces it).
bool StillAt(int fd, const std::filesystem::path& path) {
  struct stat opened {
  }, named{};
  return ::fstat(fd, &opened) == 0 && ::lstat(path.c_str(), &named) == 0 && SameFile(opened, named);
}

void WritePid(int fd, pid_t pid) {
  const std::string text = std::to_string(pid) + "\n";
  if (::ftruncate(fd, 0) != 0) return;
  [[maybe_unused]] const ssize_t n = ::pwrite(fd, text.data(), text.size(), 0);
}

// Waits (a little) for the exclusive lock on the file beside the lock file that
// daemons replacing a stale lock take in turn. Only the daemon's user can open it, and
// a daemon holds it for the few calls of one replacement.
platform::UniqueFd TakeReplacing(const std::filesystem::path& path, std::string* error) {
  const auto name = path.string() + kReplacingSuffix;
  platform::UniqueFd fd(::open(name.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, kLockMode));
  if (!fd.valid()) {
    *error = "cannot open " + name + ": " + platform::SystemErrorText(errno);
    return {};
  }
  for (auto end = std::chrono::steady_clock::now() + kReplacingPatience;;) {
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) == 0) return fd;
    if (errno != EWOULDBLOCK || std::chrono::steady_clock::now() >= end) {
      *error = "cannot lock " + name + ": " +
               (errno == EWOULDBLOCK ? std::string("another process holds it") : platform::SystemErrorText(errno));
      return {};
    }
    std::this_thread::sleep_for(kHolderPoll);
  }
}

// Puts a new lock file, locked and naming this process, in place of `stale` (which
// some other process holds) in one step. Daemons replacing a lock take turns, so the
// file at the path is still `stale` when it is replaced: otherwise (another daemon
// replaced it first) the result is empty and so is *error, which is also set when it
// cannot be done.
platform::UniqueFd Replace(const std::filesystem::path& path, const struct stat& stale, std::string* error) {
  const platform::UniqueFd turn = TakeReplacing(path, error);
  if (!turn.valid()) return {};
  struct stat named {};
  if (::lstat(path.c_str(), &named) != 0 || !SameFile(named, stale)) return {};
  const auto fresh = path.string() + "." + std::to_string(::getpid());
  ::unlink(fresh.c_str());  // a leftover of this process id's own attempt
  platform::UniqueFd fd(::open(fresh.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, kLockMode));
  if (!fd.valid() || ::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
    *error = "cannot replace lock file " + path.string() + ": " + platform::SystemErrorText(errno);
    ::unlink(fresh.c_str());
    return {};
  }
  WritePid(fd.get(), ::getpid());
  if (::rename(fresh.c_str(), path.c_str()) != 0) {
    *error = "cannot replace lock file " + path.string() + ": " + platform::SystemErrorText(errno);
    ::unlink(fresh.c_str());
    return {};
  }
  return fd;
}

}  // namespace

std::optional<FolderLock> FolderLock::Acquire(const std::filesystem::path& folder, std::string* error) {
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) {
    *error = "cannot create device folder " + folder.string() + ": " + ec.message();
    return std::nullopt;
  }
  const auto path = folder / kLockFileName;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    // A lock file of a daemon that is gone is reused; it is only ever replaced in one
    // step, so that two starting daemons always lock the same file.
    platform::UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, kLockMode));
    struct stat st {};
    if (!fd.valid() || ::fstat(fd.get(), &st) != 0) {
      *error = "cannot open lock file " + path.string() + ": " + platform::SystemErrorText(errno);
      return std::nullopt;
    }
    if (!S_ISREG(st.st_mode)) {
      *error = "lock file " + path.string() + " is not a regular file";
      return std::nullopt;
    }
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
      if (errno != EWOULDBLOCK) {
        *error = "cannot lock " + path.string() + ": " + platform::SystemErrorText(errno);
        return std::nullopt;
      }
      // Held: by the daemon the file names, or, once that has had time to write its
      // id, by a process that is no daemon of this folder.
      bool taken = false;
      for (auto end = std::chrono::steady_clock::now() + kHolderGrace;;) {
        if (const auto pid = Holder(fd.get()); pid && LiveDaemon(*pid)) {
          *error = "another hxboardd (pid " + std::to_string(*pid) + ") already serves " + folder.string();
          return std::nullopt;
        }
        if (::flock(fd.get(), LOCK_EX | LOCK_NB) == 0) {
          taken = true;
          break;
        }
        if (std::chrono::steady_clock::now() >= end) break;
        std::this_thread::sleep_for(kHolderPoll);
      }
      if (!taken) {
        std::string failure;
        platform::UniqueFd replaced = Replace(path, st, &failure);
        if (!replaced.valid() && !failure.empty()) {
          *error = failure;
          return std::nullopt;
        }
        if (!replaced.valid()) continue;
        fd = std::move(replaced);
      }
    }
    if (!StillAt(fd.get(), path)) continue;
    // Narrowed if an earlier daemon left it readable to others.
    if ((::fstat(fd.get(), &st) != 0 || (st.st_mode & 07777) != kLockMode) && ::fchmod(fd.get(), kLockMode) != 0) {
      *error = "cannot restrict lock file " + path.string() + ": " + platform::SystemErrorText(errno);
      return std::nullopt;
    }
    if (::access(folder.c_str(), W_OK | X_OK) != 0) {
      *error = "device folder " + folder.string() + " is not writable: " + platform::SystemErrorText(errno);
      return std::nullopt;
    }
    FolderLock lock(std::move(fd));
    lock.RecordHolder(::getpid());
    return lock;
  }
  *error = "cannot lock " + path.string() + ": it keeps being replaced";
  return std::nullopt;
}

void FolderLock::RecordHolder(pid_t pid) { WritePid(fd_.get(), pid); }

}  // namespace hx::driver
