#pragma once
// Conversions between the engines' little-endian byte strings and BIGNUMs.
#include <optional>

#include "hx/engines/bytes.hpp"
#include "openssl_handles.hpp"

namespace hx::engines::detail {

// The number held little-endian in `bytes` (empty = 0); nullptr when out of memory.
BnPtr BnFromLe(ByteView bytes);

// Minimal little-endian form of a non-negative number (0 = empty);
// nullopt for a negative number or when OpenSSL fails.
std::optional<Bytes> BnToLe(const BIGNUM* number);

}  // namespace hx::engines::detail
