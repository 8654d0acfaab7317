// RSA exponentiations: the offload's answer when it gives one, else OpenSSL's raw
// RSA operation (with its blinding and CRT) on the block turned most significant
// byte first.
#include "rsa_block.hpp"

#include <openssl/rsa.h>

#include <algorithm>

#include "hx/capi/wincrypt.hpp"
#include "secret_bytes.hpp"

namespace hx::capi::detail {

using offload_binding::ExpoOffload;
using offload_binding::OffloadRsaKey;
using platform::PkeyCtxPtr;

namespace {

// Selects both the offload's entry point and the OpenSSL operation that stands in for it.
enum class Exponent { Public, Private };

// a < b for little-endian numbers of any lengths.
bool Below(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
  // Runs from the most significant byte down, reading the shorter number as if padded with zeros;
  // the first difference decides. For {05 01} and {ff}, that is 261 against 255, index 1 compares
  // 1 with 0 and the answer is false.
  for (std::size_t i = std::max(a.size(), b.size()); i-- > 0;) {
    const std::uint8_t x = i < a.size() ? a[i] : 0, y = i < b.size() ? b[i] : 0;
    if (x != y) return x < y;
  }
  // Equal numbers are not below, so a block equal to the modulus is refused too.
  return false;
}

DWORD Software(Exponent exponent, const RsaKeyPair& key, std::span<const std::uint8_t> in,
               std::span<std::uint8_t> out) {
  SecretBytes block(in.size());
  std::reverse_copy(in.begin(), in.end(), block.data());
  const PkeyCtxPtr ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, key.pkey(), nullptr));
  if (!ctx) return NTE_FAIL;
  const bool isPublic = exponent == Exponent::Public;
  // Without padding, OpenSSL's encrypt is the bare public exponentiation and its decrypt the bare
  // private one; the PKCS #1 bytes are the caller's concern.
  if ((isPublic ? EVP_PKEY_encrypt_init(ctx.get()) : EVP_PKEY_decrypt_init(ctx.get())) != 1 ||
      EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_NO_PADDING) != 1) {
    return NTE_FAIL;
  }
  // OpenSSL writes into a separate buffer, so a failure here leaves out as it was.
  SecretBytes result(out.size());
  std::size_t length = result.size();
  const int done = isPublic ? EVP_PKEY_encrypt(ctx.get(), result.data(), &length, block.data(), block.size())
                            : EVP_PKEY_decrypt(ctx.get(), result.data(), &length, block.data(), block.size());
  // The result must fill the block, leading zeros included; a shorter one would put bytes at the
  // wrong places once reversed.
  if (done != 1 || length != out.size()) return NTE_FAIL;
  std::reverse_copy(result.data(), result.data() + length, out.begin());
  return 0;
}

DWORD Exponentiate(Exponent exponent, const ExpoOffload& offload, const RsaKeyPair& key,
                   std::span<const std::uint8_t> in, std::span<std::uint8_t> out) {
  const OffloadRsaKey& numbers = key.numbers();
  if (in.size() != key.blockBytes() || out.size() != in.size()) return NTE_FAIL;
  // RSA is defined only for numbers below the modulus. Testing this before either path runs makes
  // the offload and OpenSSL refuse the same blocks with the same error.
  if (!Below(in, numbers.modulus)) return NTE_BAD_DATA;
  // A false answer means the offload did not compute the block, and Software then starts again
  // from in. CryptEncrypt and CryptDecrypt pass separate buffers for in and out, so the input is
  // still intact at that point.
  const bool offloaded =
      exponent == Exponent::Public ? offload.PublicModExp(numbers, in, out) : offload.PrivateModExp(numbers, in, out);
  return offloaded ? 0 : Software(exponent, key, in, out);
}

}  // namespace

DWORD RsaPublicBlock(const ExpoOffload& offload, const RsaKeyPair& key, std::span<const std::uint8_t> in,
                     std::span<std::uint8_t> out) {
  return Exponentiate(Exponent::Public, offload, key, in, out);
}

DWORD RsaPrivateBlock(const ExpoOffload& offload, const RsaKeyPair& key, std::span<const std::uint8_t> in,
                      std::span<std::uint8_t> out) {
  return Exponentiate(Exponent::Private, offload, key, in, out);
}

}  // namespace hx::capi::detail
