#include "des_fallback.hpp"

#include <openssl/crypto.h>
#include <openssl/des.h>

#include <cstring>

namespace hx::engines::detail {

bool DesCbcFallback(bool encrypt, std::span<const std::uint8_t, 8> key, std::span<const std::uint8_t, 8> iv,
                    ByteView input, std::span<std::uint8_t> output) {
  if (input.size() % 8 != 0 || output.size() != input.size()) {
    return false;
  }
  // The DES_* functions are deprecated in OpenSSL 3; they are the way to single
  // DES when the legacy provider is not there.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  DES_cblock keyBlock;
  DES_cblock chain;
  std::memcpy(keyBlock, key.data(), sizeof keyBlock);
  std::memcpy(chain, iv.data(), sizeof chain);
  DES_key_schedule schedule;
  DES_set_key_unchecked(&keyBlock, &schedule);
  if (!input.empty()) {
    DES_ncbc_encrypt(input.data(), output.data(), static_cast<long>(input.size()), &schedule, &chain,
                     encrypt ? DES_ENCRYPT : DES_DECRYPT);
  }
  OPENSSL_cleanse(&schedule, sizeof schedule);
  OPENSSL_cleanse(keyBlock, sizeof keyBlock);
#pragma GCC diagnostic pop
  return true;
}

}  // namespace hx::engines::detail
