#pragma once
// Page-granular memory for the buffers the driver reads and writes in place: whole,
// page-aligned, zero-filled pages, returned to the system when the object goes.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace hx::diag {

class PageMemory {
 public:
  // At least `bytes` bytes; empty when the memory cannot be had, or when nothing is
  // asked for (a test with no thread has nothing to run on).
  static std::optional<PageMemory> Allocate(std::size_t bytes);

  PageMemory(PageMemory&& other) noexcept;
  PageMemory& operator=(PageMemory&& other) noexcept;
  PageMemory(const PageMemory&) = delete;
  PageMemory& operator=(const PageMemory&) = delete;
  ~PageMemory();

  std::uint8_t* data() const { return data_; }
  std::size_t size() const { return size_; }
  std::span<std::uint8_t> bytes() const { return {data_, size_}; }

 private:
  PageMemory(std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
};

}  // namespace hx::diag
