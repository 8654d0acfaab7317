#include "bignum_codec.hpp"

#include <limits>

namespace hx::engines::detail {

using platform::BnCtxPtr;
using platform::BnPtr;

BnPtr BnFromLe(ByteView bytes) {
  if (bytes.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) {
    return nullptr;
  }
  return BnPtr(BN_lebin2bn(bytes.data(), static_cast<int>(bytes.size()), nullptr));
}

bool LoadLe(BIGNUM* number, ByteView bytes) {
  return number != nullptr && bytes.size() <= static_cast<std::size_t>(std::numeric_limits<int>::max()) &&
         BN_lebin2bn(bytes.data(), static_cast<int>(bytes.size()), number) != nullptr;
}

BN_CTX* ThreadContext() {
  // The initializer runs once per thread, so a failed allocation leaves that thread with null for
  // good.
  thread_local BnCtxPtr context(BN_CTX_new());
  return context.get();
}

std::optional<Bytes> BnToLe(const BIGNUM* number) {
  if (number == nullptr || BN_is_negative(number)) {
    return std::nullopt;
  }
  Bytes out(static_cast<std::size_t>(BN_num_bytes(number)));
  // Zero has no bytes, so it skips the call and comes back empty; 256 gives the two bytes 00 01.
  if (!out.empty() && BN_bn2lebinpad(number, out.data(), static_cast<int>(out.size())) < 0) {
    return std::nullopt;
  }
  return out;
}

}  // namespace hx::engines::detail
