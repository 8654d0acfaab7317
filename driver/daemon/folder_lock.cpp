/*
 * Claims a device folder by creating it if needed, opening its lock file and taking an exclusive
 * flock without waiting. The lock on the open descriptor is what counts, not the file's existence
 * or contents; the process id inside only serves the message a second daemon prints. The returned
 * FolderLock owns the descriptor, and each failing path closes it on return.
 */
#include "folder_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

#include "hx/platform/system_error_text.hpp"

namespace hx::driver {

namespace {

// Gives "4321" for a file holding "4321\n", and an empty string for an empty file or one with
// anything but digits. The message then leaves the process id out.
std::string Holder(int fd) {
  char text[32] = {};
  const ssize_t n = ::pread(fd, text, sizeof text - 1, 0);
  std::string pid(text, n > 0 ? static_cast<std::size_t>(n) : 0);
  while (!pid.empty() && (pid.back() == '\n' || pid.back() == ' ')) pid.pop_back();
  if (pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos) return {};
  return pid;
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
  // A lock file of a daemon that is gone is reused as it is; none is ever removed, so
  // that two starting daemons always lock the same file.
  platform::UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644));
  if (!fd.valid()) {
    *error = "cannot open lock file " + path.string() + ": " + platform::SystemErrorText(errno);
    return std::nullopt;
  }
  if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK) {
      const std::string pid = Holder(fd.get());
      *error = "another hxboardd" + (pid.empty() ? std::string() : " (pid " + pid + ")") + " already serves " +
               folder.string();
    } else {
      *error = "cannot lock " + path.string() + ": " + platform::SystemErrorText(errno);
    }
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

void FolderLock::RecordHolder(pid_t pid) {
  const std::string text = std::to_string(pid) + "\n";
  // Emptied first because a shorter id would leave old digits behind: "123\n" written over
  // "98765\n" reads "123\n5\n". Errors are ignored, as the lock holds without the text.
  if (::ftruncate(fd_.get(), 0) != 0) return;
  [[maybe_unused]] const ssize_t n = ::pwrite(fd_.get(), text.data(), text.size(), 0);
}

}  // namespace hx::driver
