// H(m) for DSA requests that carry the message itself.
#include <algorithm>

#include "crypto_algorithms.hpp"
#include "hx/engines/key_engine.hpp"

namespace hx::engines {

std::optional<Bytes> DsaHashMessage(ByteView message, std::uint32_t bits) noexcept try {
  const std::size_t byteCount = (static_cast<std::size_t>(bits) + 7) / 8;
  const EVP_MD* sha1 = detail::Algorithms().sha1;
  if (message.size() < byteCount || sha1 == nullptr) {
    return std::nullopt;
  }
  // The number's bytes, most significant first, without the bits above `bits`.
  Bytes bigEndian(message.rbegin() + static_cast<std::ptrdiff_t>(message.size() - byteCount), message.rend());
  if (bits % 8 != 0) {
    bigEndian.front() &= static_cast<std::uint8_t>((1u << (bits % 8)) - 1);
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int digestLen = 0;
  if (EVP_Digest(bigEndian.data(), bigEndian.size(), digest, &digestLen, sha1, nullptr) != 1) {
    return std::nullopt;
  }
  // The digest is a big-endian integer; turn it around and drop leading zeros.
  Bytes h(digest, digest + digestLen);
  std::reverse(h.begin(), h.end());
  while (!h.empty() && h.back() == 0) {
    h.pop_back();
  }
  return h;
} catch (...) {  // out of memory
  return std::nullopt;
}

}  // namespace hx::engines
