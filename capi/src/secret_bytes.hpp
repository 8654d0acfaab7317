#pragma once
// A byte buffer that may hold key material or plaintext: wiped when it goes.
#include <openssl/crypto.h>

#include <cstdint>
#include <span>
#include <vector>

namespace hx::capi::detail {

class SecretBytes {
 public:
  explicit SecretBytes(std::size_t size = 0) : bytes_(size) {}
  SecretBytes(SecretBytes&& other) noexcept : bytes_(std::move(other.bytes_)) {}
  SecretBytes& operator=(SecretBytes&& other) noexcept {
    Wipe();
    bytes_ = std::move(other.bytes_);
    return *this;
  }
  SecretBytes(const SecretBytes&) = delete;
  SecretBytes& operator=(const SecretBytes&) = delete;
  ~SecretBytes() { Wipe(); }

  std::uint8_t* data() { return bytes_.data(); }
  const std::uint8_t* data() const { return bytes_.data(); }
  std::size_t size() const { return bytes_.size(); }
  bool empty() const { return bytes_.empty(); }
  std::span<std::uint8_t> span() { return bytes_; }
  std::span<const std::uint8_t> span() const { return bytes_; }
  // Shrinks to `size` bytes; what is cut off is wiped.
  void Truncate(std::size_t size) {
    if (size >= bytes_.size()) return;
    OPENSSL_cleanse(bytes_.data() + size, bytes_.size() - size);
    bytes_.resize(size);
  }

 private:
  void Wipe() { OPENSSL_cleanse(bytes_.data(), bytes_.size()); }
  std::vector<std::uint8_t> bytes_;
};

}  // namespace hx::capi::detail
