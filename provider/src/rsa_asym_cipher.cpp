// RSA encryption and decryption: PKCS #1 v1.5, OAEP, raw, and the TLS premaster
// form libssl decrypts an RSA key exchange with.
#include <openssl/core_dispatch.h>
#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/proverr.h>
#include <openssl/rsa.h>

#include <vector>

#include "algorithms.hpp"
#include "entry_guard.hpp"
#include "hx/platform/openssl_handles.hpp"
#include "provider_context.hpp"
#include "rsa_key.hpp"
#include "rsa_operations.hpp"
#include "rsa_padding_params.hpp"
#include "tls_premaster.hpp"

namespace hx::provider {

using platform::MdPtr;

namespace {

// OAEP hashes its label with SHA-1 unless told otherwise; the digest is fetched
// from the provider's library context when the padding is chosen.
constexpr const char* kDefaultOaepDigest = "SHA1";

// The mode of a padding name that none of OpenSSL's has: every operation refuses it.
constexpr int kUnknownPadding = 0;

// The state of one encryption or decryption, from NewCtx to FreeCtx. An init call sets the key,
// SetParams fills in the rest, and Encrypt and Decrypt only read it. When padMode is OAEP,
// oaepDigest is set, because SetParams fetches the digest before it stores that mode.
struct CipherContext {
  explicit CipherContext(OSSL_LIB_CTX* library) : libctx(library) {}
  // Written out because the two digests go through SharedDigest while the other members are copied
  // plainly. A member added to the struct has to be added here too, or a duplicated context gets
  // its default value instead of the source's.
  CipherContext(const CipherContext& other)
      : libctx(other.libctx),
        key(other.key),
        padMode(other.padMode),
        oaepDigest(SharedDigest(other.oaepDigest)),
        mgf1(SharedDigest(other.mgf1)),
        label(other.label),
        tls(other.tls) {}

  // Hands out the digest pointers without giving up ownership, so a result must not be kept past a
  // change of this context's digests. Both pointers are null when no digest was ever set, as with
  // plain PKCS #1 v1.5.
  RsaPadding Padding() const { return {padMode, oaepDigest.get(), mgf1 ? mgf1.get() : oaepDigest.get(), 0, label}; }

  // Borrowed from the provider context and not freed here.
  OSSL_LIB_CTX* libctx;
  // Empty until Init succeeds in taking a key; Encrypt and Decrypt use it without a check, so an
  // init call has to come first.
  RsaKeyRef key;
  int padMode = RSA_PKCS1_PADDING;
  MdPtr oaepDigest;  // set (SHA-1 by default) when the padding is OAEP
  MdPtr mgf1;        // the OAEP digest when not set
  std::vector<std::uint8_t> label;
  TlsVersions tls;
};

CipherContext* Context(void* ctx) { return static_cast<CipherContext*>(ctx); }

// An absent parameter counts as success and leaves the version as it was; only one that cannot be
// read as an unsigned int fails.
bool SetTlsVersion(const OSSL_PARAM params[], const char* name, unsigned& version) {
  const OSSL_PARAM* p = OSSL_PARAM_locate_const(params, name);
  return p == nullptr || OSSL_PARAM_get_uint(p, &version) == 1;
}

// Works through the parameters in a fixed order, whatever their order in the array, and stops at
// the first failure. Settings stored before that point stay: a good digest followed by a refused
// padding mode leaves the new digest in place.
bool SetParams(CipherContext& ctx, const OSSL_PARAM params[]) {
  if (params == nullptr) return true;
  // As OpenSSL's default provider takes them: the digest first, then the padding;
  // PSS is refused; a mode that no encryption has (X9.31, or a name it does not
  // know) is refused by the operation.
  if (const OSSL_PARAM* p = OSSL_PARAM_locate_const(params, OSSL_ASYM_CIPHER_PARAM_OAEP_DIGEST)) {
    MdPtr md = FetchDigest(ctx.libctx, *p, OSSL_PARAM_locate_const(params, OSSL_ASYM_CIPHER_PARAM_OAEP_DIGEST_PROPS));
    if (!md) return false;
    // Stored before the padding is looked at, so OAEP together with SHA-256 in one call finds a
    // digest already set and does not fetch SHA-1.
    ctx.oaepDigest = std::move(md);
  }
  if (const OSSL_PARAM* p = OSSL_PARAM_locate_const(params, OSSL_ASYM_CIPHER_PARAM_PAD_MODE)) {
    std::optional<int> mode = PadModeFrom(*p);
    // Only a name is let through this way; a parameter of another type that gives no mode is
    // refused just below, as is a string with no data.
    if (!mode && p->data_type == OSSL_PARAM_UTF8_STRING && p->data != nullptr) mode = kUnknownPadding;
    if (!mode || *mode == RSA_PKCS1_PSS_PADDING) {
      ERR_raise(ERR_LIB_PROV, PROV_R_ILLEGAL_OR_UNSUPPORTED_PADDING_MODE);
      return false;
    }
    // A digest from an earlier call is kept when OAEP is chosen again; the default only fills a
    // gap.
    if (*mode == RSA_PKCS1_OAEP_PADDING && !ctx.oaepDigest) {
      ctx.oaepDigest = FetchDigest(ctx.libctx, kDefaultOaepDigest, nullptr);
      if (!ctx.oaepDigest) return false;
    }
    // Assigned last, so a failed fetch of the default digest leaves the earlier mode in force.
    ctx.padMode = *mode;
  }
  if (const OSSL_PARAM* p = OSSL_PARAM_locate_const(params, OSSL_ASYM_CIPHER_PARAM_MGF1_DIGEST)) {
    MdPtr md = FetchDigest(ctx.libctx, *p, OSSL_PARAM_locate_const(params, OSSL_ASYM_CIPHER_PARAM_MGF1_DIGEST_PROPS));
    if (!md) return false;
    // Once set, this no longer follows the OAEP digest: changing that to SHA-384 later leaves an
    // MGF1 digest of SHA-256 as it is.
    ctx.mgf1 = std::move(md);
  }
  if (const OSSL_PARAM* p = OSSL_PARAM_locate_const(params, OSSL_ASYM_CIPHER_PARAM_OAEP_LABEL)) {
    const void* data = nullptr;
    std::size_t length = 0;
    if (OSSL_PARAM_get_octet_string_ptr(p, &data, &length) != 1) return false;
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    // Copied, since the pointer leads into the caller's parameter data, which need not outlive
    // this call. A label of length zero replaces an earlier one with none.
    ctx.label.assign(bytes, bytes + length);
  }
  return SetTlsVersion(params, OSSL_ASYM_CIPHER_PARAM_TLS_CLIENT_VERSION, ctx.tls.client) &&
         SetTlsVersion(params, OSSL_ASYM_CIPHER_PARAM_TLS_NEGOTIATED_VERSION, ctx.tls.alternative);
}

// Fills in just the parameters the caller's array asks for and fails at the first that cannot be
// written.
bool GetParams(const CipherContext& ctx, OSSL_PARAM params[]) {
  OSSL_PARAM* p = nullptr;
  if ((p = OSSL_PARAM_locate(params, OSSL_ASYM_CIPHER_PARAM_PAD_MODE)) != nullptr && !SetPadMode(*p, ctx.padMode)) {
    return false;
  }
  // An unset digest is reported as an empty name rather than as an error.
  if ((p = OSSL_PARAM_locate(params, OSSL_ASYM_CIPHER_PARAM_OAEP_DIGEST)) != nullptr &&
      OSSL_PARAM_set_utf8_string(p, ctx.oaepDigest ? EVP_MD_get0_name(ctx.oaepDigest.get()) : "") != 1) {
    return false;
  }
  // Reports the digest MGF1 would really use: with OAEP on SHA-256 and no MGF1 digest set, the
  // answer is the name of SHA-256.
  if ((p = OSSL_PARAM_locate(params, OSSL_ASYM_CIPHER_PARAM_MGF1_DIGEST)) != nullptr &&
      OSSL_PARAM_set_utf8_string(p, ctx.Padding().mgf1 ? EVP_MD_get0_name(ctx.Padding().mgf1) : "") != 1) {
    return false;
  }
  if ((p = OSSL_PARAM_locate(params, OSSL_ASYM_CIPHER_PARAM_OAEP_LABEL)) != nullptr &&
      OSSL_PARAM_set_octet_ptr(p, ctx.label.data(), ctx.label.size()) != 1) {
    return false;
  }
  if ((p = OSSL_PARAM_locate(params, OSSL_ASYM_CIPHER_PARAM_TLS_CLIENT_VERSION)) != nullptr &&
      OSSL_PARAM_set_uint(p, ctx.tls.client) != 1) {
    return false;
  }
  if ((p = OSSL_PARAM_locate(params, OSSL_ASYM_CIPHER_PARAM_TLS_NEGOTIATED_VERSION)) != nullptr &&
      OSSL_PARAM_set_uint(p, ctx.tls.alternative) != 1) {
    return false;
  }
  return true;
}

enum class Use { Encrypt, Decrypt };

// Starts an operation on a context that may have been used before. Only the key and the padding
// mode are reset; digests, label and TLS versions carry over unless params replace them. The mode
// is reset before SetParams runs, so that a padding given in params wins over the default.
bool Init(CipherContext& ctx, void* keydata, Use use, const OSSL_PARAM params[]) {
  // Only decryption demands the private numbers. OperationKey raises the error itself, and a
  // refused key also displaces the one from an earlier init.
  ctx.key = OperationKey(keydata, use == Use::Decrypt);
  if (!ctx.key) return false;
  ctx.padMode = RSA_PKCS1_PADDING;
  return SetParams(ctx, params);
}

// The C entry points.

void* NewCtx(void* provctx) {
  return Guarded<void*>(nullptr, [&] { return new CipherContext(static_cast<ProviderContext*>(provctx)->libctx()); });
}

void FreeCtx(void* ctx) { delete Context(ctx); }

void* DupCtx(void* ctx) {
  return Guarded<void*>(nullptr, [&] { return new CipherContext(*Context(ctx)); });
}

int EncryptInit(void* ctx, void* keydata, const OSSL_PARAM params[]) {
  return Guarded(0, [&] { return Init(*Context(ctx), keydata, Use::Encrypt, params) ? 1 : 0; });
}

int DecryptInit(void* ctx, void* keydata, const OSSL_PARAM params[]) {
  return Guarded(0, [&] { return Init(*Context(ctx), keydata, Use::Decrypt, params) ? 1 : 0; });
}

int Encrypt(void* vctx, unsigned char* out, size_t* outlen, size_t outsize, const unsigned char* in, size_t inlen) {
  return Guarded(0, [&] {
    const CipherContext& ctx = *Context(vctx);
    // A call without an output buffer only asks for the size, which is the modulus length: 256
    // bytes for a 2048-bit key.
    if (out == nullptr) {
      *outlen = static_cast<size_t>(ctx.key->size());
      return 1;
    }
    // The TLS premaster form exists for decryption only.
    if (ctx.padMode == RSA_PKCS1_WITH_TLS_PADDING) {
      ERR_raise(ERR_LIB_PROV, PROV_R_INVALID_PADDING_MODE);
      return 0;
    }
    const int length = RsaEncrypt(*ctx.key, ctx.Padding(), {in, inlen}, {out, outsize});
    // Negative means failure.
    if (length < 0) return 0;
    *outlen = static_cast<size_t>(length);
    return 1;
  });
}

int Decrypt(void* vctx, unsigned char* out, size_t* outlen, size_t outsize, const unsigned char* in, size_t inlen) {
  return Guarded(0, [&] {
    const CipherContext& ctx = *Context(vctx);
    // The output buffer must hold the longest message the padding can give.
    const std::size_t longest =
        ctx.padMode == RSA_PKCS1_WITH_TLS_PADDING ? kTlsPremasterBytes : static_cast<std::size_t>(ctx.key->size());
    if (out == nullptr) {
      *outlen = longest;
      return 1;
    }
    // Checked against the longest possible message before anything is decrypted, so the outcome
    // does not depend on the real message's length. With a 2048-bit key and OAEP, a 200-byte
    // buffer is refused even if the message is 32 bytes.
    if (outsize < longest) {
      ERR_raise(ERR_LIB_PROV, PROV_R_BAD_LENGTH);
      return 0;
    }
    const int length = RsaDecrypt(*ctx.key, ctx.Padding(), ctx.tls, ctx.libctx, {in, inlen}, {out, outsize});
    // Zero is a valid result here, an empty message; only a negative length is a failure.
    if (length < 0) return 0;
    *outlen = static_cast<size_t>(length);
    return 1;
  });
}

int GetCtxParams(void* ctx, OSSL_PARAM params[]) {
  return Guarded(0, [&] { return GetParams(*Context(ctx), params) ? 1 : 0; });
}

// Shared by the gettable and settable tables, so a parameter added here needs handling in both
// GetParams and SetParams.
#define HX_CIPHER_PARAMS                                                      \
  OSSL_PARAM_utf8_string(OSSL_ASYM_CIPHER_PARAM_PAD_MODE, nullptr, 0),        \
      OSSL_PARAM_utf8_string(OSSL_ASYM_CIPHER_PARAM_OAEP_DIGEST, nullptr, 0), \
      OSSL_PARAM_utf8_string(OSSL_ASYM_CIPHER_PARAM_MGF1_DIGEST, nullptr, 0), \
      OSSL_PARAM_octet_string(OSSL_ASYM_CIPHER_PARAM_OAEP_LABEL, nullptr, 0), \
      OSSL_PARAM_uint(OSSL_ASYM_CIPHER_PARAM_TLS_CLIENT_VERSION, nullptr),    \
      OSSL_PARAM_uint(OSSL_ASYM_CIPHER_PARAM_TLS_NEGOTIATED_VERSION, nullptr)

const OSSL_PARAM* GettableCtxParams(void*, void*) {
  static const OSSL_PARAM kGettable[] = {HX_CIPHER_PARAMS, OSSL_PARAM_END};
  return kGettable;
}

int SetCtxParams(void* ctx, const OSSL_PARAM params[]) {
  return Guarded(0, [&] { return SetParams(*Context(ctx), params) ? 1 : 0; });
}

// The two property queries are listed here only: they steer the digest fetch in SetParams and are
// not stored, so GetParams has nothing to report for them.
const OSSL_PARAM* SettableCtxParams(void*, void*) {
  static const OSSL_PARAM kSettable[] = {
      HX_CIPHER_PARAMS, OSSL_PARAM_utf8_string(OSSL_ASYM_CIPHER_PARAM_OAEP_DIGEST_PROPS, nullptr, 0),
      OSSL_PARAM_utf8_string(OSSL_ASYM_CIPHER_PARAM_MGF1_DIGEST_PROPS, nullptr, 0), OSSL_PARAM_END};
  return kSettable;
}

}  // namespace

// OpenSSL looks functions up by their number, not their position, and reads up to the zero entry,
// which must stay last.
const OSSL_DISPATCH kRsaAsymCipherFunctions[] = {Entry(OSSL_FUNC_ASYM_CIPHER_NEWCTX, NewCtx),
                                                 Entry(OSSL_FUNC_ASYM_CIPHER_FREECTX, FreeCtx),
                                                 Entry(OSSL_FUNC_ASYM_CIPHER_DUPCTX, DupCtx),
                                                 Entry(OSSL_FUNC_ASYM_CIPHER_ENCRYPT_INIT, EncryptInit),
                                                 Entry(OSSL_FUNC_ASYM_CIPHER_ENCRYPT, Encrypt),
                                                 Entry(OSSL_FUNC_ASYM_CIPHER_DECRYPT_INIT, DecryptInit),
                                                 Entry(OSSL_FUNC_ASYM_CIPHER_DECRYPT, Decrypt),
                                                 Entry(OSSL_FUNC_ASYM_CIPHER_GET_CTX_PARAMS, GetCtxParams),
                                                 Entry(OSSL_FUNC_ASYM_CIPHER_GETTABLE_CTX_PARAMS, GettableCtxParams),
                                                 Entry(OSSL_FUNC_ASYM_CIPHER_SET_CTX_PARAMS, SetCtxParams),
                                                 Entry(OSSL_FUNC_ASYM_CIPHER_SETTABLE_CTX_PARAMS, SettableCtxParams),
                                                 {0, nullptr}};

}  // namespace hx::provider
