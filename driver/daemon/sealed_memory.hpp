#pragma once
// Shared memory the daemon hands to its clients: a memfd whose size is sealed, so that
// no client can shrink it under the daemon's mapping, mapped here for reading and
// writing.
#include <cstddef>
#include <optional>

#include "hx/platform/unique_fd.hpp"

namespace hx::driver {

class SealedMemory {
 public:
  // `readOnlyForOthers`: sealed against every later writable mapping, so that a client
  // can only map it to read. Empty when the system refuses.
  static std::optional<SealedMemory> Create(const char* name, std::size_t size, bool readOnlyForOthers);
  ~SealedMemory();
  SealedMemory(SealedMemory&& other) noexcept;
  SealedMemory& operator=(SealedMemory&& other) noexcept;
  SealedMemory(const SealedMemory&) = delete;
  SealedMemory& operator=(const SealedMemory&) = delete;

  void* data() const { return data_; }
  std::size_t size() const { return size_; }
  // A descriptor to pass to a client; invalid when the system refuses one.
  platform::UniqueFd Share() const;

 private:
  SealedMemory() = default;
  platform::UniqueFd fd_;
  void* data_ = nullptr;
  std::size_t size_ = 0;
};

}  // namespace hx::driver
