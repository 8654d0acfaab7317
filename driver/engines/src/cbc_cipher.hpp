#pragma once
// DES and 3DES (EDE, three keys) in CBC mode without padding.
#include <cstdint>
#include <span>

#include "hx/engines/bytes.hpp"

namespace hx::engines::detail {

enum class BlockCipher { Des, TripleDes };

inline constexpr std::size_t kCbcBlockSize = 8;

// Transforms `input` into `output` (same size, a multiple of 8; the two may be
// the same area but must not overlap otherwise). DES takes key bytes 0-7, 3DES
// K1, K2, K3 = key bytes 0-7, 8-15, 16-23. False on a bad length or when OpenSSL
// fails.
bool CbcTransform(BlockCipher cipher, bool encrypt, std::span<const std::uint8_t, 24> key,
                  std::span<const std::uint8_t, 8> iv, ByteView input, std::span<std::uint8_t> output);

}  // namespace hx::engines::detail
