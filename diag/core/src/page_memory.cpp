/*
 * Owns one anonymous memory mapping, obtained through Allocate and unmapped on destruction or when
 * another is moved in. A moved-from object holds null, so each mapping is released once.
 */
#include "hx/diag/page_memory.hpp"

#include <sys/mman.h>

#include <utility>

namespace hx::diag {

std::optional<PageMemory> PageMemory::Allocate(std::size_t bytes) {
  // mmap rejects a zero length, so this gives the same empty result without the call.
  if (bytes == 0) return std::nullopt;
  // Anonymous mappings are whole pages, page-aligned and zero-filled.
  void* area = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (area == MAP_FAILED) return std::nullopt;
  return PageMemory(static_cast<std::uint8_t*>(area), bytes);
}

PageMemory::PageMemory(PageMemory&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}

PageMemory& PageMemory::operator=(PageMemory&& other) noexcept {
  // Without this test a self-move would unmap the area and keep its address.
  if (this != &other) {
    if (data_ != nullptr) ::munmap(data_, size_);
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
  }
  return *this;
}

PageMemory::~PageMemory() {
  if (data_ != nullptr) ::munmap(data_, size_);
}

}  // namespace hx::diag
