#pragma once
// A counted reference to a key of the key management (RsaKey, DhKey: anything with
// Ref() and Unref()), for the operation contexts that share it.
#include <utility>

namespace hx::provider {

template <typename Key>
class KeyRef {
 public:
  KeyRef() = default;
  explicit KeyRef(Key* key) : key_(key != nullptr ? key->Ref() : nullptr) {}
  KeyRef(const KeyRef& other) : KeyRef(other.key_) {}
  KeyRef& operator=(KeyRef other) noexcept {
    std::swap(key_, other.key_);
    return *this;
  }
  ~KeyRef() {
    if (key_ != nullptr) key_->Unref();
  }
  const Key* operator->() const { return key_; }
  const Key& operator*() const { return *key_; }
  explicit operator bool() const { return key_ != nullptr; }

 private:
  Key* key_ = nullptr;
};

}  // namespace hx::provider
