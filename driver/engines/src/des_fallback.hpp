#pragma once
// Single DES-CBC through OpenSSL's DES functions, for an OpenSSL without the
// legacy provider.
#include <cstdint>
#include <span>

#include "hx/engines/bytes.hpp"

namespace hx::engines::detail {

// Same contract as CbcTransform with BlockCipher::Des.
bool DesCbcFallback(bool encrypt, std::span<const std::uint8_t, 8> key, std::span<const std::uint8_t, 8> iv,
                    ByteView input, std::span<std::uint8_t> output);

}  // namespace hx::engines::detail
