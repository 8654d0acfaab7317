// CryptEncrypt and CryptDecrypt: one whole block with PKCS #1 v1.5 padding, the
// ciphertext least significant byte first.
#include <algorithm>
#include <span>

#include "crypt_objects.hpp"
#include "pkcs1_type2.hpp"
#include "rsa_block.hpp"
#include "secret_bytes.hpp"

namespace hx::capi {

namespace {

using namespace detail;
using offload_binding::ExpoOffload;

// The checks both directions make first; the key on success.
DWORD CheckCall(HCRYPTKEY hKey, HCRYPTHASH hHash, BOOL final, DWORD flags, const DWORD* pdwDataLen,
                std::shared_ptr<KeyObject>& key) {
  // The shared reference taken here keeps the key pair alive for the whole call, even when another
  // thread destroys the handle meanwhile.
  key = Keys().Find(hKey);
  if (!key) return NTE_BAD_KEY;
  if (hHash != 0) return NTE_BAD_HASH;
  if (flags != 0) return NTE_BAD_FLAGS;
  if (pdwDataLen == nullptr) return ERROR_INVALID_PARAMETER;
  if (!final) return NTE_BAD_DATA;  // an RSA block is always the final one
  return 0;
}

DWORD Encrypt(HCRYPTKEY hKey, HCRYPTHASH hHash, BOOL final, DWORD flags, BYTE* pbData, DWORD* pdwDataLen,
              DWORD bufLen) {
  std::shared_ptr<KeyObject> object;
  if (const DWORD error = CheckCall(hKey, hHash, final, flags, pdwDataLen, object); error != 0) return error;
  const RsaKeyPair& key = *object->key;
  const auto block = static_cast<DWORD>(key.blockBytes());
  // The length is checked before the null-buffer query, so even a query needs a valid *pdwDataLen.
  // With a 1024-bit key the block is 128 bytes and the longest message 128 - 11 = 117.
  if (*pdwDataLen > block - kPkcs1Overhead) return NTE_BAD_LEN;
  if (pbData == nullptr) {
    *pdwDataLen = block;
    return 0;
  }
  // The ciphertext fills a whole block however short the message is, so the buffer must hold the
  // block and not just the message.
  if (bufLen < block) {
    *pdwDataLen = block;
    return ERROR_MORE_DATA;
  }

  // Padding goes into its own buffer because the message sits at the start of pbData, which the
  // ciphertext then overwrites.
  SecretBytes padded(block);
  if (!Pkcs1Type2Pad({pbData, *pdwDataLen}, padded.span())) return NTE_FAIL;
  // Pkcs1Type2Pad writes the most significant byte first, while RsaPublicBlock takes the least
  // significant first. After the turn the leading 00 is the top byte, which keeps the number below
  // a modulus that fills the block.
  std::reverse(padded.data(), padded.data() + block);
  if (const DWORD error = RsaPublicBlock(ExpoOffload::ForProcess(), key, padded.span(), {pbData, block}); error != 0) {
    return error;
  }
  *pdwDataLen = block;
  return 0;
}

DWORD Decrypt(HCRYPTKEY hKey, HCRYPTHASH hHash, BOOL final, DWORD flags, BYTE* pbData, DWORD* pdwDataLen) {
  std::shared_ptr<KeyObject> object;
  if (const DWORD error = CheckCall(hKey, hHash, final, flags, pdwDataLen, object); error != 0) return error;
  const RsaKeyPair& key = *object->key;
  const auto block = static_cast<DWORD>(key.blockBytes());
  if (*pdwDataLen != block) return NTE_BAD_LEN;
  if (pbData == nullptr) return ERROR_INVALID_PARAMETER;

  // The padded block is recovered beside the ciphertext, so pbData changes only once the padding
  // has been accepted.
  SecretBytes padded(block);
  if (const DWORD error = RsaPrivateBlock(ExpoOffload::ForProcess(), key, {pbData, block}, padded.span()); error != 0) {
    return error;
  }
  std::reverse(padded.data(), padded.data() + block);
  const auto offset = Pkcs1Type2MessageOffset(padded.span());
  if (!offset) return NTE_BAD_DATA;
  // An accepted offset is at least 11 (two header bytes, eight of padding, the separator), so the
  // message is shorter than the block and fits pbData. In a 128-byte block with the separator at
  // 27, the offset is 28 and 100 bytes are copied.
  std::copy(padded.data() + *offset, padded.data() + block, pbData);
  *pdwDataLen = static_cast<DWORD>(block - *offset);
  return 0;
}

}  // namespace

BOOL CryptEncrypt(HCRYPTKEY hKey, HCRYPTHASH hHash, BOOL final, DWORD flags, BYTE* pbData, DWORD* pdwDataLen,
                  DWORD bufLen) {
  return CryptCall([&] { return Encrypt(hKey, hHash, final, flags, pbData, pdwDataLen, bufLen); });
}

BOOL CryptDecrypt(HCRYPTKEY hKey, HCRYPTHASH hHash, BOOL final, DWORD flags, BYTE* pbData, DWORD* pdwDataLen) {
  return CryptCall([&] { return Decrypt(hKey, hHash, final, flags, pbData, pdwDataLen); });
}

}  // namespace hx::capi
