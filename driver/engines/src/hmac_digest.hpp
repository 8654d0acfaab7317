#pragma once
// HMAC-MD5 and HMAC-SHA1, the digests of the authentication engine.
#include <cstddef>
#include <cstdint>
#include <span>

#include "hx/engines/bytes.hpp"

namespace hx::engines::detail {

enum class DigestKind { Md5, Sha1 };

std::size_t DigestSize(DigestKind kind);

// HMAC of `data` keyed with `key` into `out` (exactly DigestSize bytes).
bool HmacDigest(DigestKind kind, ByteView key, ByteView data, std::span<std::uint8_t> out);

}  // namespace hx::engines::detail
