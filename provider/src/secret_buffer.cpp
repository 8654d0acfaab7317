// The provider's wiped byte buffer: OpenSSL's zeroed allocation, cleared when freed.
#include "secret_buffer.hpp"

#include <openssl/crypto.h>

#include <new>

namespace hx::provider {

SecretBuffer::SecretBuffer(std::size_t size)
    : bytes_(static_cast<std::uint8_t*>(OPENSSL_zalloc(size == 0 ? 1 : size))), size_(size) {
  if (bytes_ == nullptr) throw std::bad_alloc();
}

SecretBuffer::~SecretBuffer() { OPENSSL_clear_free(bytes_, size_ == 0 ? 1 : size_); }

}  // namespace hx::provider
