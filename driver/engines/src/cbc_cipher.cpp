#include "cbc_cipher.hpp"

#include <limits>

#include "crypto_algorithms.hpp"
#include "des_fallback.hpp"
#include "hx/platform/openssl_handles.hpp"

namespace hx::engines::detail {

using platform::CipherCtxPtr;

bool CbcTransform(BlockCipher cipher, bool encrypt, std::span<const std::uint8_t, 24> key,
                  std::span<const std::uint8_t, 8> iv, ByteView input, std::span<std::uint8_t> output) {
  // Tested ahead of the fallback too, so both paths get equal sizes and whole blocks.
  if (input.size() % kCbcBlockSize != 0 || output.size() != input.size() ||
      input.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) {
    return false;
  }
  const EVP_CIPHER* algorithm = cipher == BlockCipher::Des ? Algorithms().desCbc : Algorithms().desEde3Cbc;
  if (algorithm == nullptr) {
    if (cipher == BlockCipher::Des) {
      return DesCbcFallback(encrypt, key.first<8>(), iv, input, output);
    }
    return false;
  }
  if (input.empty()) {
    return true;
  }
  CipherCtxPtr ctx(EVP_CIPHER_CTX_new());
  int written = 0;
  int finalWritten = 0;
  // EVP pads by default, so padding has to be off before data goes in: otherwise encrypting 8
  // bytes would yield 16 and overrun an output of 8.
  return ctx && EVP_CipherInit_ex2(ctx.get(), algorithm, key.data(), iv.data(), encrypt ? 1 : 0, nullptr) == 1 &&
         EVP_CIPHER_CTX_set_padding(ctx.get(), 0) == 1 &&
         EVP_CipherUpdate(ctx.get(), output.data(), &written, input.data(), static_cast<int>(input.size())) == 1 &&
         EVP_CipherFinal_ex(ctx.get(), output.data() + written, &finalWritten) == 1 &&
         static_cast<std::size_t>(written) + static_cast<std::size_t>(finalWritten) == input.size();
}

}  // namespace hx::engines::detail
