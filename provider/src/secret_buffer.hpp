#pragma once
// A byte buffer for values that must not outlive their use (plaintexts, encoded
// messages, premasters).
#include <cstddef>
#include <cstdint>
#include <span>

namespace hx::provider {

// A fixed-size byte buffer wiped when it goes. Throws std::bad_alloc.
class SecretBuffer {
 public:
  explicit SecretBuffer(std::size_t size);
  ~SecretBuffer();
  SecretBuffer(const SecretBuffer&) = delete;
  SecretBuffer& operator=(const SecretBuffer&) = delete;

  std::uint8_t* data() { return bytes_; }
  const std::uint8_t* data() const { return bytes_; }
  std::size_t size() const { return size_; }
  std::span<std::uint8_t> span() { return {bytes_, size_}; }
  std::span<const std::uint8_t> span() const { return {bytes_, size_}; }

 private:
  std::uint8_t* bytes_;
  std::size_t size_;
};

}  // namespace hx::provider
