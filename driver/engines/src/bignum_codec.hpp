#pragma once
// Conversions between the engines' little-endian byte strings and BIGNUMs.
#include <optional>

#include "hx/engines/bytes.hpp"
#include "hx/platform/openssl_handles.hpp"

namespace hx::engines::detail {

// The number held little-endian in `bytes` (empty = 0); nullptr when out of memory.
platform::BnPtr BnFromLe(ByteView bytes);
// The same into a number of the caller's (one of a BN_CTX frame); false when out of
// memory.
bool LoadLe(BIGNUM* number, ByteView bytes);

// A BN_CTX of the calling thread's own, kept for its lifetime: requests that run by
// the thousand (the derivation's multiplications) take their numbers from its pool
// instead of allocating them. Null when out of memory.
BN_CTX* ThreadContext();

// Minimal little-endian form of a non-negative number (0 = empty);
// nullopt for a negative number or when OpenSSL fails.
std::optional<Bytes> BnToLe(const BIGNUM* number);

}  // namespace hx::engines::detail
