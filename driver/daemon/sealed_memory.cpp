/*
 * Creates, maps and seals an anonymous memory file, owning its descriptor and mapping until
 * destruction. Create must size, map and seal in that order; each early return leaves the cleanup
 * to the local object's destructor.
 */
#include "sealed_memory.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <utility>

namespace hx::driver {

namespace {
#ifndef F_SEAL_FUTURE_WRITE
constexpr int F_SEAL_FUTURE_WRITE = 0x0010;
#endif
}  // namespace

std::optional<SealedMemory> SealedMemory::Create(const char* name, std::size_t size, bool readOnlyForOthers) {
  SealedMemory memory;
  memory.fd_ = platform::UniqueFd(::memfd_create(name, MFD_CLOEXEC | MFD_ALLOW_SEALING));
  if (!memory.fd_.valid() || ::ftruncate(memory.fd_.get(), static_cast<off_t>(size)) != 0) return std::nullopt;
  // Mapped before sealing: F_SEAL_FUTURE_WRITE refuses new writable shared mappings but leaves
  // this one writable.
  void* data = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, memory.fd_.get(), 0);
  if (data == MAP_FAILED) return std::nullopt;
  memory.data_ = data;
  memory.size_ = size;
  const int seals = F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL | (readOnlyForOthers ? F_SEAL_FUTURE_WRITE : 0);
  if (::fcntl(memory.fd_.get(), F_ADD_SEALS, seals) != 0) return std::nullopt;
  return memory;
}

SealedMemory::~SealedMemory() {
  if (data_) ::munmap(data_, size_);
}

// The source keeps no mapping, so its destructor unmaps nothing.
SealedMemory::SealedMemory(SealedMemory&& other) noexcept
    : fd_(std::move(other.fd_)), data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}

SealedMemory& SealedMemory::operator=(SealedMemory&& other) noexcept {
  if (this != &other) {
    // The old mapping goes first, as its address is about to be overwritten.
    if (data_) ::munmap(data_, size_);
    fd_ = std::move(other.fd_);
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
  }
  return *this;
}

platform::UniqueFd SealedMemory::Share() const { return platform::UniqueFd(::fcntl(fd_.get(), F_DUPFD_CLOEXEC, 0)); }

}  // namespace hx::driver
