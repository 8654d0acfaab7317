// The wiping halves of the provider's owning handles.
#include "openssl_handles.hpp"

#include <new>

namespace hx::provider {

// Overwrites secret bytes before their memory is freed, for parameter arrays up to their null key
// and for SecretBuffer.
void FreeParamsWiped(OSSL_PARAM* params) {
  if (params == nullptr) return;
  for (OSSL_PARAM* p = params; p->key != nullptr; ++p) {
    if (p->data != nullptr) OPENSSL_cleanse(p->data, p->data_size);
  }
  OSSL_PARAM_free(params);
}

// Size 0 still allocates one byte, so a null pointer can only mean that memory ran out; the
// destructor clears the same count.
SecretBuffer::SecretBuffer(std::size_t size)
    : bytes_(static_cast<std::uint8_t*>(OPENSSL_zalloc(size == 0 ? 1 : size))), size_(size) {
  if (bytes_ == nullptr) throw std::bad_alloc();
}

SecretBuffer::~SecretBuffer() { OPENSSL_clear_free(bytes_, size_ == 0 ? 1 : size_); }

}  // namespace hx::provider
