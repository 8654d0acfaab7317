// Signatures and encryption with OpenSSL's RSA functions on the key's two objects:
// private-key operations on the one with the private offload method, public-key
// operations on the one with the public offload method.
#include "rsa_operations.hpp"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/objects.h>
#include <openssl/proverr.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "hx/platform/openssl_handles.hpp"
#include "secret_buffer.hpp"
#include "tls_premaster.hpp"

namespace hx::provider {

namespace {

using Bytes = std::span<const std::uint8_t>;
using platform::OpenSslDeleter;

// Signs, verifies, encrypts and decrypts by choosing a padding route and running OpenSSL's RSA
// functions on the key's private or public object. Private operations borrow their object through
// a lease that must outlive the OpenSSL call; public ones use the shared object directly. Where
// OpenSSL's one-step call does not fit, the block is encoded or checked separately around a raw,
// unpadded exponentiation. Results from intermediate buffers pass through CopyOut, which checks
// the caller's space, while direct writes need a size check first. Failures come back as -1, or
// false, so a length of 0 remains a valid result.
int Fail(int reason) {
  ERR_raise(ERR_LIB_PROV, reason);
  return -1;
}

int Length(std::size_t size) { return static_cast<int>(size); }

// Without a digest, input of any length passes here; the padding or the modulus then sets the
// limit.
bool DigestFits(const RsaPadding& padding, Bytes tbs) {
  return padding.digest == nullptr || static_cast<int>(tbs.size()) == EVP_MD_get_size(padding.digest);
}

// The raw RSA block of `in` with the private key, as long as the modulus.
bool RawPrivate(const RsaKey& key, Bytes in, SecretBuffer& block) {
  // Unpadded decryption keeps leading zero bytes, so success is exactly the modulus length; -1 and
  // any other length count as failure. The block still carries its padding, which the caller must
  // check.
  const RsaKey::PrivateLease rsa = key.LeasePrivate();
  return RSA_private_decrypt(Length(in.size()), in.data(), block.data(), rsa.get(), RSA_NO_PADDING) == key.size();
}

int CopyOut(std::span<const std::uint8_t> message, std::span<std::uint8_t> out) {
  // A message that does not fit is refused whole, never cut short, and nothing is written.
  if (message.size() > out.size()) return Fail(PROV_R_OUTPUT_BUFFER_TOO_SMALL);
  std::copy(message.begin(), message.end(), out.begin());
  return Length(message.size());
}

int Nid(const EVP_MD* md) { return EVP_MD_get_type(md); }

bool IsMdc2(const EVP_MD* md) { return Nid(md) == NID_mdc2; }

// The DER DigestInfo of `digest` under the digest `nid`, as PKCS #1 v1.5 signs it.
std::vector<std::uint8_t> DigestInfo(int nid, Bytes digest) {
  const std::unique_ptr<X509_SIG, OpenSslDeleter<X509_SIG_free>> info(X509_SIG_new());
  // An empty vector stands for failure. RecoverDigest then finds a length mismatch, because its
  // block is at least as long as the digest.
  if (!info) return {};
  X509_ALGOR* algorithm = nullptr;
  ASN1_OCTET_STRING* octets = nullptr;
  X509_SIG_getm(info.get(), &algorithm, &octets);
  // The explicit NULL parameters are part of the encoding: a block whose DigestInfo leaves them
  // out differs in length and is refused by RecoverDigest.
  if (X509_ALGOR_set0(algorithm, OBJ_nid2obj(nid), V_ASN1_NULL, nullptr) != 1 ||
      ASN1_OCTET_STRING_set(octets, digest.data(), Length(digest.size())) != 1) {
    return {};
  }
  unsigned char* der = nullptr;
  // A null der makes OpenSSL allocate the output, which is why it is freed with OPENSSL_free after
  // the copy.
  const int length = i2d_X509_SIG(info.get(), &der);
  if (length <= 0) return {};
  std::vector<std::uint8_t> encoded(der, der + length);
  OPENSSL_free(der);
  return encoded;
}

// The digest a PKCS #1 v1.5 block (the signature raised to e, unpadded) carries, as
// OpenSSL's RSA_verify reads it: MD5+SHA-1 bare, MDC2 also as a bare octet string,
// every other digest in its DigestInfo, which must be the digest's exact encoding.
int RecoverDigest(const EVP_MD* md, Bytes block, std::span<std::uint8_t> out) {
  constexpr std::size_t kMdc2Length = 16;
  const int nid = Nid(md);
  // The block is the two digests joined, 16 + 20 = 36 bytes, with no header naming an algorithm.
  if (nid == NID_md5_sha1) {
    if (static_cast<int>(block.size()) != EVP_MD_get_size(md)) return Fail(PROV_R_INVALID_DIGEST_LENGTH);
    return CopyOut(block, out);
  }
  // The bare form is 18 bytes: tag 0x04, length 0x10, then the 16 digest bytes. An MDC2 block of
  // another shape falls through to the DigestInfo check.
  if (nid == NID_mdc2 && block.size() == 2 + kMdc2Length && block[0] == V_ASN1_OCTET_STRING &&
      block[1] == kMdc2Length) {
    return CopyOut(block.subspan(2), out);
  }
  const std::size_t digestLength = static_cast<std::size_t>(EVP_MD_get_size(md));
  // Must come before block.last, which requires at least that many bytes. A negative size from
  // OpenSSL becomes a huge unsigned number and is refused here too.
  if (digestLength > block.size()) return Fail(PROV_R_INVALID_DIGEST_LENGTH);
  const Bytes digest = block.last(digestLength);
  // Rebuilds the whole encoding from the trailing digest instead of parsing the block. For SHA-256
  // the last 32 bytes are encoded into 51, and all 51 must equal the block, so extra bytes or
  // another algorithm identifier fail.
  const std::vector<std::uint8_t> expected = DigestInfo(nid, digest);
  if (expected.size() != block.size() || CRYPTO_memcmp(expected.data(), block.data(), block.size()) != 0) {
    ERR_raise(ERR_LIB_RSA, RSA_R_BAD_SIGNATURE);
    return -1;
  }
  return CopyOut(digest, out);
}

// An X9.31 signature of a digest: the digest followed by the digest's identifier.
int SignX931(RSA* rsa, const RsaPadding& padding, Bytes tbs, std::span<std::uint8_t> signature) {
  // The extra byte is the identifier appended below: a SHA-256 digest makes a block of 33 bytes.
  // RsaSign has already checked the signature buffer, which OpenSSL fills without knowing its
  // size.
  if (static_cast<std::size_t>(RSA_size(rsa)) < tbs.size() + 1) return Fail(PROV_R_KEY_SIZE_TOO_SMALL);
  std::vector<std::uint8_t> block(tbs.begin(), tbs.end());
  block.push_back(static_cast<std::uint8_t>(RSA_X931_hash_id(Nid(padding.digest))));
  return RSA_private_encrypt(Length(block.size()), block.data(), signature.data(), rsa, RSA_X931_PADDING);
}

int RecoverX931(RSA* rsa, const RsaPadding& padding, Bytes signature, std::span<std::uint8_t> out) {
  std::vector<std::uint8_t> block(static_cast<std::size_t>(RSA_size(rsa)));
  const int length =
      RSA_public_decrypt(Length(signature.size()), signature.data(), block.data(), rsa, RSA_X931_PADDING);
  // At least the identifier byte must be there, or length - 1 would wrap to a huge index.
  if (length < 1) return -1;
  const std::size_t digestLength = static_cast<std::size_t>(length - 1);
  // The last recovered byte names the digest. A digest without an identifier gives -1, which no
  // byte equals, so it is refused here as well.
  if (block[digestLength] != RSA_X931_hash_id(Nid(padding.digest))) return Fail(PROV_R_ALGORITHM_MISMATCH);
  if (static_cast<int>(digestLength) != EVP_MD_get_size(padding.digest)) return Fail(PROV_R_INVALID_DIGEST_LENGTH);
  return CopyOut(std::span(block).first(digestLength), out);
}

// RFC 8017's EME-OAEP encoding of `message` into `encoded` (as long as the modulus),
// its seed drawn from `libctx`.
bool EncodeOaep(OSSL_LIB_CTX* libctx, std::span<std::uint8_t> encoded, Bytes message, const RsaPadding& padding) {
  const int digestLength = EVP_MD_get_size(padding.digest);
  const std::size_t hashLength = digestLength > 0 ? static_cast<std::size_t>(digestLength) : 0;
  // The encoding needs two hash lengths and two fixed bytes before any message. With a 2048-bit
  // key and SHA-256 that is 66 of 256 bytes, leaving at most 190 for the message. Checking this
  // first keeps the subtraction below from wrapping.
  if (hashLength == 0 || encoded.size() < 2 * hashLength + 2) {
    ERR_raise(ERR_LIB_RSA, RSA_R_KEY_SIZE_TOO_SMALL);
    return false;
  }
  if (message.size() > encoded.size() - 2 * hashLength - 2) {
    ERR_raise(ERR_LIB_RSA, RSA_R_DATA_TOO_LARGE_FOR_KEY_SIZE);
    return false;
  }
  // 00 || seed || DB, DB = Hash(label) || 00 ... 00 || 01 || message
  const std::span<std::uint8_t> seed = encoded.subspan(1, hashLength);
  const std::span<std::uint8_t> db = encoded.subspan(1 + hashLength);
  // Zeroing first supplies the leading 00 and the filler between label hash and 01. The leading 00
  // also keeps the encoded number below the modulus, as the raw RSA step requires.
  std::fill(encoded.begin(), encoded.end(), 0);
  unsigned int labelHashLength = 0;
  if (EVP_Digest(padding.label.data(), padding.label.size(), db.data(), &labelHashLength, padding.digest, nullptr) !=
      1) {
    return false;
  }
  // The separator sits just before the message. With a 223-byte DB, a 190-byte message puts it at
  // index 32, right after a SHA-256 label hash; an empty message puts it in the last byte.
  db[db.size() - message.size() - 1] = 0x01;
  std::copy(message.begin(), message.end(), db.end() - static_cast<std::ptrdiff_t>(message.size()));
  if (RAND_bytes_ex(libctx, seed.data(), seed.size(), 0) != 1) return false;

  const EVP_MD* mgf1 = padding.mgf1 != nullptr ? padding.mgf1 : padding.digest;
  SecretBuffer mask(db.size());
  // PKCS1_MGF1 returns 0 on success, unlike most OpenSSL calls.
  if (PKCS1_MGF1(mask.data(), static_cast<long>(db.size()), seed.data(), static_cast<long>(seed.size()), mgf1) != 0) {
    return false;
  }
  for (std::size_t i = 0; i < db.size(); ++i) db[i] ^= mask.data()[i];
  // The order matters: the seed's mask is derived from the already masked DB, and decoding undoes
  // the two steps in reverse. The mask buffer is reused, since the seed is shorter than DB.
  if (PKCS1_MGF1(mask.data(), static_cast<long>(seed.size()), db.data(), static_cast<long>(db.size()), mgf1) != 0) {
    return false;
  }
  for (std::size_t i = 0; i < seed.size(); ++i) seed[i] ^= mask.data()[i];
  return true;
}

}  // namespace

// OpenSSL answers -1 for a digest that has no X9.31 identifier. The test belongs before SignX931,
// which stores the identifier as one byte.
bool X931Takes(const EVP_MD* md) { return md != nullptr && RSA_X931_hash_id(Nid(md)) != -1; }

int RsaSign(const RsaKey& key, const RsaPadding& padding, Bytes tbs, std::span<std::uint8_t> signature) {
  const RsaKey::PrivateLease lease = key.LeasePrivate();
  RSA* rsa = lease.get();
  if (rsa == nullptr) return Fail(PROV_R_NOT_A_PRIVATE_KEY);
  // OpenSSL writes up to a full modulus length and is not told the buffer's size.
  if (signature.size() < static_cast<std::size_t>(key.size())) return Fail(PROV_R_OUTPUT_BUFFER_TOO_SMALL);
  // OpenSSL limits the input: PKCS #1 v1.5 takes up to 11 bytes less than the modulus, 245 for a
  // 2048-bit key, while no padding needs exactly the modulus length.
  if (padding.digest == nullptr) {  // the bytes as they are, padded
    return RSA_private_encrypt(Length(tbs.size()), tbs.data(), signature.data(), rsa, padding.mode);
  }
  if (!DigestFits(padding, tbs)) return Fail(PROV_R_INVALID_DIGEST_LENGTH);
  unsigned int length = 0;
  // Handled before the switch because RSA_sign would wrap the digest in a DigestInfo. MDC2
  // therefore signs with PKCS #1 v1.5 only.
  if (IsMdc2(padding.digest)) {  // signed as a bare octet string, as OpenSSL always has
    if (padding.mode != RSA_PKCS1_PADDING) return Fail(PROV_R_INVALID_PADDING_MODE);
    if (RSA_sign_ASN1_OCTET_STRING(0, tbs.data(), static_cast<unsigned>(tbs.size()), signature.data(), &length, rsa) !=
        1) {
      return -1;
    }
    return static_cast<int>(length);
  }
  switch (padding.mode) {
    case RSA_PKCS1_PADDING:
      if (RSA_sign(Nid(padding.digest), tbs.data(), static_cast<unsigned>(tbs.size()), signature.data(), &length,
                   rsa) != 1) {
        return -1;
      }
      return static_cast<int>(length);
    case RSA_X931_PADDING: return SignX931(rsa, padding, tbs, signature);
    case RSA_PKCS1_PSS_PADDING: {
      std::vector<std::uint8_t> encoded(static_cast<std::size_t>(key.size()));
      if (RSA_padding_add_PKCS1_PSS_mgf1(rsa, encoded.data(), tbs.data(), padding.digest, padding.mgf1,
                                         padding.saltLength) != 1) {
        return -1;
      }
      // The PSS encoding already fills the modulus length, so the exponentiation must add no
      // padding.
      return RSA_private_encrypt(key.size(), encoded.data(), signature.data(), rsa, RSA_NO_PADDING);
    }
    default: return Fail(PROV_R_INVALID_PADDING_MODE);
  }
}

bool RsaVerify(const RsaKey& key, const RsaPadding& padding, Bytes tbs, Bytes signature) {
  RSA* rsa = key.publicRsa();
  if (rsa == nullptr) {
    Fail(PROV_R_NO_KEY_SET);
    return false;
  }
  if (padding.digest != nullptr && padding.mode == RSA_PKCS1_PADDING) {
    return RSA_verify(Nid(padding.digest), tbs.data(), static_cast<unsigned>(tbs.size()), signature.data(),
                      static_cast<unsigned>(signature.size()), rsa) == 1;
  }
  if (padding.digest != nullptr && padding.mode == RSA_PKCS1_PSS_PADDING) {
    // The PSS check takes no length for the digest and reads as many bytes as padding.digest has,
    // so a shorter tbs has to be stopped here.
    if (!DigestFits(padding, tbs)) {
      Fail(PROV_R_INVALID_DIGEST_LENGTH);
      return false;
    }
    std::vector<std::uint8_t> encoded(static_cast<std::size_t>(key.size()));
    return RSA_public_decrypt(Length(signature.size()), signature.data(), encoded.data(), rsa, RSA_NO_PADDING) > 0 &&
           RSA_verify_PKCS1_PSS_mgf1(rsa, tbs.data(), padding.digest, padding.mgf1, encoded.data(),
                                     padding.saltLength) == 1;
  }
  // What remains is X9.31 and signatures without a digest: the signed bytes are recovered and
  // compared. The buffer holds a full modulus length, and the sign of the length is tested before
  // the cast.
  std::vector<std::uint8_t> recovered(static_cast<std::size_t>(key.size()));
  const int length = RsaVerifyRecover(key, padding, signature, recovered);
  return length >= 0 && static_cast<std::size_t>(length) == tbs.size() &&
         CRYPTO_memcmp(recovered.data(), tbs.data(), tbs.size()) == 0;
}

int RsaVerifyRecover(const RsaKey& key, const RsaPadding& padding, Bytes signature, std::span<std::uint8_t> out) {
  RSA* rsa = key.publicRsa();
  if (rsa == nullptr) return Fail(PROV_R_NO_KEY_SET);
  if (padding.digest != nullptr && padding.mode == RSA_X931_PADDING) return RecoverX931(rsa, padding, signature, out);
  if (padding.digest != nullptr && padding.mode != RSA_PKCS1_PADDING) return Fail(PROV_R_INVALID_PADDING_MODE);
  // OpenSSL gets a buffer of the full modulus length, so out need only hold the final digest or
  // message.
  std::vector<std::uint8_t> recovered(static_cast<std::size_t>(key.size()));
  const int length =
      RSA_public_decrypt(Length(signature.size()), signature.data(), recovered.data(), rsa, padding.mode);
  if (length < 0) return -1;
  const Bytes block = std::span(recovered).first(static_cast<std::size_t>(length));
  return padding.digest != nullptr ? RecoverDigest(padding.digest, block, out) : CopyOut(block, out);
}

int RsaEncrypt(const RsaKey& key, const RsaPadding& padding, Bytes in, std::span<std::uint8_t> out) {
  RSA* rsa = key.publicRsa();
  if (rsa == nullptr) return Fail(PROV_R_NO_KEY_SET);
  if (out.size() < static_cast<std::size_t>(key.size())) return Fail(PROV_R_OUTPUT_BUFFER_TOO_SMALL);
  switch (padding.mode) {
    case RSA_PKCS1_PADDING:
    case RSA_NO_PADDING: return RSA_public_encrypt(Length(in.size()), in.data(), out.data(), rsa, padding.mode);
    case RSA_PKCS1_OAEP_PADDING: {
      SecretBuffer encoded(static_cast<std::size_t>(key.size()));
      if (!EncodeOaep(key.libctx(), encoded.span(), in, padding)) return -1;
      // EncodeOaep has filled the whole modulus length, so RSA runs unpadded. Using it instead of
      // OpenSSL's one-step OAEP lets the caller choose the digest, the mask digest and the label.
      return RSA_public_encrypt(key.size(), encoded.data(), out.data(), rsa, RSA_NO_PADDING);
    }
    default: return Fail(PROV_R_INVALID_PADDING_MODE);
  }
}

int RsaDecrypt(const RsaKey& key, const RsaPadding& padding, const TlsVersions& tls, OSSL_LIB_CTX* libctx, Bytes in,
               std::span<std::uint8_t> out) {
  const RsaKey::PrivateLease lease = key.LeasePrivate();
  RSA* rsa = lease.get();
  if (rsa == nullptr) return Fail(PROV_R_NOT_A_PRIVATE_KEY);
  SecretBuffer block(static_cast<std::size_t>(key.size()));
  switch (padding.mode) {
    case RSA_PKCS1_PADDING: {
      const int length = RSA_private_decrypt(Length(in.size()), in.data(), block.data(), rsa, RSA_PKCS1_PADDING);
      if (length < 0) return -1;
      return CopyOut(block.span().first(static_cast<std::size_t>(length)), out);
    }
    case RSA_NO_PADDING:
      if (!RawPrivate(key, in, block)) return -1;
      return CopyOut(block.span(), out);
    case RSA_PKCS1_OAEP_PADDING: {
      if (!RawPrivate(key, in, block)) return -1;
      // The message is always shorter than the block, so this size suffices. A null mgf1 makes
      // OpenSSL use the label's digest, matching the choice EncodeOaep makes.
      SecretBuffer message(block.size());
      const int length = RSA_padding_check_PKCS1_OAEP_mgf1(message.data(), Length(message.size()), block.data(),
                                                           key.size(), key.size(), padding.label.data(),
                                                           Length(padding.label.size()), padding.digest, padding.mgf1);
      if (length < 0) return -1;
      return CopyOut(message.span().first(static_cast<std::size_t>(length)), out);
    }
    case RSA_PKCS1_WITH_TLS_PADDING: {
      // Zero means no client version was set, and the premaster check needs one.
      if (tls.client == 0) return Fail(PROV_R_BAD_TLS_CLIENT_VERSION);
      if (out.size() < kTlsPremasterBytes) return Fail(PROV_R_OUTPUT_BUFFER_TOO_SMALL);
      // Decrypting unpadded hands the padding, still in place, to TlsPremasterFromBlock together
      // with the versions, so OpenSSL's own PKCS #1 v1.5 check does not run first.
      if (!RawPrivate(key, in, block)) return -1;
      if (!TlsPremasterFromBlock(block.span(), tls.client, tls.alternative, libctx, out.first<kTlsPremasterBytes>())) {
        return Fail(PROV_R_BAD_LENGTH);
      }
      return Length(kTlsPremasterBytes);
    }
    default: return Fail(PROV_R_INVALID_PADDING_MODE);
  }
}

}  // namespace hx::provider
