#pragma once
// One RSA exponentiation on one block. Blocks are little-endian, as CryptoAPI keeps
// its ciphertext and as the offload library takes its numbers. The exponentiation is
// offered to the offload first and computed with OpenSSL when it is declined.
#include <cstdint>
#include <span>

#include "hx/offload_binding/expo_offload.hpp"
#include "rsa_key_pair.hpp"

namespace hx::capi::detail {

// out <- in^e mod n. 0, NTE_BAD_DATA when in is not below n, NTE_FAIL when OpenSSL fails.
std::uint32_t RsaPublicBlock(const offload_binding::ExpoOffload& offload, const RsaKeyPair& key,
                             std::span<const std::uint8_t> in, std::span<std::uint8_t> out);
// out <- in^d mod n, likewise.
std::uint32_t RsaPrivateBlock(const offload_binding::ExpoOffload& offload, const RsaKeyPair& key,
                              std::span<const std::uint8_t> in, std::span<std::uint8_t> out);

}  // namespace hx::capi::detail
