// POSIX shared memory blocks with a lifetime bound to the processes that attach them.
//
// Two open-file-description locks on the block's file carry the bookkeeping; both go
// away with the process that holds them, however it ends:
//   byte 0  exclusive while a process attaches, detaches or holds Lock();
//   byte 1  shared by every attached process. Taking it exclusively (while holding
//           byte 0) succeeds only for a process that is alone: at attach that process
//           starts the block afresh, at detach it removes the name.
#include "hx/platform/shared_memory.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "hx/platform/system_error_text.hpp"
#include "hx/platform/unique_fd.hpp"

namespace hx::platform {
namespace {

constexpr std::size_t kMaxNameLength = 200;
constexpr off_t kSetupByte = 0;
constexpr off_t kAttachedByte = 1;
// An attacher that keeps finding the name removed under it gives up after this many tries.
constexpr int kAttachAttempts = 100;

bool Fail(SharedMemoryError* error, int code, std::string message) {
  if (error != nullptr) {
    error->code = code;
    error->message = std::move(message);
  }
  return false;
}

bool FailErrno(SharedMemoryError* error, const std::string& what) {
  const int code = errno;
  return Fail(error, code, what + ": " + SystemErrorText(code));
}

// type: F_WRLCK, F_RDLCK or F_UNLCK on one byte. wait blocks until granted.
bool ByteLock(int fd, off_t byte, short type, bool wait) {
  struct flock lock {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = byte;
  lock.l_len = 1;
  while (::fcntl(fd, wait ? F_OFD_SETLKW : F_OFD_SETLK, &lock) != 0) {
    if (errno != EINTR) return false;
  }
  return true;
}

// The name still refers to the file open as fd (it was not removed and created anew).
bool NameRefersTo(const std::string& shmName, int fd) {
  UniqueFd again(::shm_open(shmName.c_str(), O_RDONLY | O_CLOEXEC, 0));
  struct stat mine {
  }, named{};
  if (!again.valid() || ::fstat(fd, &mine) != 0 || ::fstat(again.get(), &named) != 0) return false;
  return mine.st_dev == named.st_dev && mine.st_ino == named.st_ino;
}

}  // namespace

struct SharedMemory::State {
  std::string shmName;  // "/name"
  UniqueFd fd;
  void* address = nullptr;
  std::size_t size = 0;
  pid_t attachedBy = 0;
  std::mutex threads;
};

bool SharedMemory::ValidName(std::string_view name) {
  if (name.empty() || name.size() > kMaxNameLength || name == "." || name == "..") return false;
  for (char c : name) {
    const bool ok =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

std::optional<SharedMemory> SharedMemory::Attach(std::string_view name, std::size_t size, const Initializer& initialize,
                                                 SharedMemoryError* error) {
  try {
    if (!ValidName(name)) {
      Fail(error, EINVAL, "\"" + std::string(name) + "\" is not a valid shared memory name");
      return std::nullopt;
    }
    if (size == 0) {
      Fail(error, EINVAL, "a shared memory block cannot be empty");
      return std::nullopt;
    }
    auto state = std::make_unique<State>();
    state->shmName = "/" + std::string(name);
    state->size = size;
    for (int attempt = 0; attempt < kAttachAttempts; ++attempt) {
      UniqueFd fd(::shm_open(state->shmName.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
      if (!fd.valid()) {
        FailErrno(error, "cannot open shared memory " + state->shmName);
        return std::nullopt;
      }
      if (!ByteLock(fd.get(), kSetupByte, F_WRLCK, true)) {
        FailErrno(error, "cannot lock shared memory " + state->shmName);
        return std::nullopt;
      }
      // Removed by its last process between our open and our lock: open the new one.
      if (!NameRefersTo(state->shmName, fd.get())) continue;

      struct stat info {};
      if (::fstat(fd.get(), &info) != 0) {
        FailErrno(error, "cannot examine shared memory " + state->shmName);
        return std::nullopt;
      }
      if (info.st_uid != ::geteuid() || (info.st_mode & 077) != 0) {
        Fail(error, EACCES,
             "shared memory " + state->shmName + " belongs to another user or is open to others; not used");
        return std::nullopt;
      }
      const bool alone = ByteLock(fd.get(), kAttachedByte, F_WRLCK, false);
      if (alone) {
        // Start afresh: the block of a process that ended without detaching is discarded.
        if (::ftruncate(fd.get(), 0) != 0 || ::ftruncate(fd.get(), static_cast<off_t>(size)) != 0) {
          FailErrno(error, "cannot size shared memory " + state->shmName);
          return std::nullopt;
        }
      } else if (info.st_size != static_cast<off_t>(size)) {
        Fail(error, EACCES,
             "shared memory " + state->shmName + " has " + std::to_string(info.st_size) + " bytes, not " +
                 std::to_string(size) + "; not used");
        return std::nullopt;
      }
      void* address = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd.get(), 0);
      if (address == MAP_FAILED) {
        FailErrno(error, "cannot map shared memory " + state->shmName);
        return std::nullopt;
      }
      state->address = address;
      state->attachedBy = ::getpid();
      state->fd = std::move(fd);
      SharedMemory block(std::move(state));
      if (alone && initialize) initialize(block.bytes());
      // Downgrades our exclusive hold, or joins the other processes' shared one. Nobody
      // holds byte 1 exclusively while we hold byte 0, so this is granted at once.
      ByteLock(block.state_->fd.get(), kAttachedByte, F_RDLCK, false);
      ByteLock(block.state_->fd.get(), kSetupByte, F_UNLCK, false);
      return block;
    }
    Fail(error, EAGAIN, "shared memory " + state->shmName + " keeps being removed while attaching");
  } catch (const std::exception& e) {
    Fail(error, ENOMEM, std::string("cannot attach shared memory: ") + e.what());
  }
  return std::nullopt;
}

SharedMemory::SharedMemory(std::unique_ptr<State> state) : state_(std::move(state)) {}
SharedMemory::SharedMemory(SharedMemory&&) noexcept = default;

SharedMemory& SharedMemory::operator=(SharedMemory&& other) noexcept {
  if (this != &other) {
    Detach();
    state_ = std::move(other.state_);
  }
  return *this;
}

SharedMemory::~SharedMemory() { Detach(); }

void SharedMemory::Detach() {
  if (!state_) return;
  ::munmap(state_->address, state_->size);
  // A child that inherited the block through fork() shares our locks; only the
  // process that attached decides whether the block ends.
  if (state_->attachedBy == ::getpid() && ByteLock(state_->fd.get(), kSetupByte, F_WRLCK, true)) {
    if (ByteLock(state_->fd.get(), kAttachedByte, F_WRLCK, false) && NameRefersTo(state_->shmName, state_->fd.get()))
      ::shm_unlink(state_->shmName.c_str());
  }
  state_.reset();  // closing the file releases both locks
}

std::span<std::byte> SharedMemory::bytes() const { return {static_cast<std::byte*>(state_->address), state_->size}; }

SharedMemory::Lock SharedMemory::Exclusive() const {
  std::unique_lock threads(state_->threads);
  if (!ByteLock(state_->fd.get(), kSetupByte, F_WRLCK, true)) threads.unlock();
  return Lock(std::move(threads), state_->fd.get());
}

SharedMemory::Lock::Lock(std::unique_lock<std::mutex> threads, int fd) : threads_(std::move(threads)), fd_(fd) {}

SharedMemory::Lock::~Lock() {
  if (threads_.owns_lock()) ByteLock(fd_, kSetupByte, F_UNLCK, false);
}

}  // namespace hx::platform
