#pragma once
// The shared data section's stand-in: a block of POSIX shared memory that every
// process attaching the same name sees.
//
// The block lives as long as one process has it attached. The first process to
// attach (no other process has it attached) gets a zeroed block and runs the
// initializer on it before any other process can see it; the last process to detach
// removes the name, so that the next attach starts afresh. A process that ended
// without detaching (a crash) holds nothing: the next first process starts afresh too.
//
// Only the user who created a block can use it: it is created with mode 0600, and a
// block that another user owns, that grants anyone else access, or that does not have
// the expected size is refused rather than trusted.
//
// Lock() holds a lock across every attached process and every thread of this one, for
// work that must run in exactly one place at a time (a one-time set-up).
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace hx::platform {

struct SharedMemoryError {
  int code = 0;  // the errno of the failing call; EACCES for a block that is refused
  std::string message;
};

class SharedMemory {
 public:
  using Initializer = std::function<void(std::span<std::byte> block)>;

  // A name is one file name of letters, digits, '.', '_' and '-' (at most 200
  // characters, not "." or ".."). Empty, with *error set, when the block cannot be
  // attached. Never throws.
  static std::optional<SharedMemory> Attach(std::string_view name, std::size_t size, const Initializer& initialize,
                                            SharedMemoryError* error = nullptr);
  static bool ValidName(std::string_view name);

  SharedMemory(SharedMemory&&) noexcept;
  SharedMemory& operator=(SharedMemory&&) noexcept;
  SharedMemory(const SharedMemory&) = delete;
  SharedMemory& operator=(const SharedMemory&) = delete;
  ~SharedMemory();  // detaches; the last process to detach removes the name

  std::span<std::byte> bytes() const;

  // Held until destroyed; it must not outlive the block. Exclusive() blocks while
  // another process or thread holds it. A lock that could not be taken across the
  // processes (the system refused the file lock) tests false and holds nothing.
  class Lock {
   public:
    Lock(Lock&&) noexcept = default;
    Lock& operator=(Lock&&) noexcept = default;
    ~Lock();
    explicit operator bool() const { return threads_.owns_lock(); }

   private:
    friend class SharedMemory;
    Lock(std::unique_lock<std::mutex> threads, int fd);
    std::unique_lock<std::mutex> threads_;
    int fd_ = -1;
  };
  Lock Exclusive() const;

 private:
  struct State;
  explicit SharedMemory(std::unique_ptr<State> state);
  void Detach();
  std::unique_ptr<State> state_;
};

}  // namespace hx::platform
