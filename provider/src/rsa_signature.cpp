// RSA signatures: PKCS #1 v1.5, PSS and raw, on a digest given (sign, verify,
// verify-recover) or computed here (digest-sign and digest-verify, as libssl signs
// its TLS 1.2 key exchange and TLS 1.3 CertificateVerify).
#include <openssl/core_dispatch.h>
#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/objects.h>
#include <openssl/proverr.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <memory>
#include <string>

#include "algorithms.hpp"
#include "entry_guard.hpp"
#include "hx/platform/openssl_handles.hpp"
#include "provider_context.hpp"
#include "rsa_key.hpp"
#include "rsa_operations.hpp"
#include "rsa_padding_params.hpp"

namespace hx::provider {

using platform::MdCtxPtr;
using platform::MdPtr;
using platform::OpenSslDeleter;

namespace {

// What a context was initialised for: the padding modes it takes depend on it.
enum class Use { Sign, Verify, VerifyRecover };

// Holds what one signing or verifying operation gathers between its entry points. NewCtx makes it
// without a key, Init gives it the key and resets the padding, SetParams adjusts it, and the final
// calls read it through Padding().
struct SignatureContext {
  SignatureContext(OSSL_LIB_CTX* library, const char* propertyQuery)
      : libctx(library), properties(propertyQuery != nullptr ? propertyQuery : "") {}

  // A running hash is duplicated with its state, so original and copy can each take further data
  // and be finished separately. The digests are held through references of the copy's own.
  SignatureContext(const SignatureContext& other)
      : libctx(other.libctx),
        properties(other.properties),
        key(other.key),
        use(other.use),
        padMode(other.padMode),
        saltLength(other.saltLength),
        md(SharedDigest(other.md)),
        mgf1(SharedDigest(other.mgf1)),
        mdName(other.mdName),
        mgf1Name(other.mgf1Name) {
    if (other.digesting) {
      digesting.reset(EVP_MD_CTX_new());
      // A constructor has no return value to fail with, so a failed copy is thrown; DupCtx runs it
      // inside Guarded, with null as the failure answer.
      if (!digesting || EVP_MD_CTX_copy_ex(digesting.get(), other.digesting.get()) != 1) throw std::bad_alloc();
    }
  }

  // Built afresh for each operation, so it reflects the latest parameters. It carries raw digest
  // pointers that stay valid only while this context keeps md and mgf1. MGF1 falls back to the
  // signed digest: with md SHA-256 and no mgf1, both are SHA-256.
  RsaPadding Padding() const { return {padMode, md.get(), mgf1 ? mgf1.get() : md.get(), saltLength, {}}; }

  OSSL_LIB_CTX* libctx;
  std::string properties;
  RsaKeyRef key;
  Use use = Use::Sign;
  int padMode = RSA_PKCS1_PADDING;
  int saltLength = RSA_PSS_SALTLEN_AUTO;
  MdPtr md;
  MdPtr mgf1;  // the digest's when not set
  // The names the digests were given by, which is how the context reports them.
  std::string mdName;
  std::string mgf1Name;
  // Non-null from DigestInit until the next Init. While it is set, SetDigest refuses to change the
  // digest.
  MdCtxPtr digesting;  // digest-sign and digest-verify
};

SignatureContext* Context(void* ctx) { return static_cast<SignatureContext*>(ctx); }

// PSS signs with SHA-1 (and masks with it) unless told otherwise, as PKCS #1 says.
constexpr const char* kDefaultPssDigest = "SHA1";

// Returns false so that a caller can raise the error and fail in one return statement.
bool IllegalPadding(const char* why) {
  ERR_raise_data(ERR_LIB_PROV, PROV_R_ILLEGAL_OR_UNSUPPORTED_PADDING_MODE, "%s", why);
  return false;
}

// Whether the padding mode and the digest (null: none) go together: raw signatures
// take no digest, X9.31 only the digests it has an identifier for.
bool PaddingTakes(int padMode, const EVP_MD* md) {
  // A null digest passes with raw padding, so the mode can be chosen before or without a digest;
  // naming one is what is refused.
  if (padMode == RSA_NO_PADDING && md != nullptr) {
    ERR_raise(ERR_LIB_PROV, PROV_R_INVALID_PADDING_MODE);
    return false;
  }
  if (padMode == RSA_X931_PADDING && !X931Takes(md)) {
    ERR_raise(ERR_LIB_PROV, PROV_R_INVALID_X931_DIGEST);
    return false;
  }
  return true;
}

// The name a digest parameter gives.
const char* NameIn(const OSSL_PARAM& param) {
  // The pointer leads into the parameter's own data, so callers that keep the name copy it into a
  // std::string. A parameter that is not a UTF-8 string gives an empty name, not null.
  const char* name = nullptr;
  return OSSL_PARAM_get_utf8_string_ptr(&param, &name) == 1 && name != nullptr ? name : "";
}

// The signed digest becomes `md`, called `name`. Once the data is being hashed, only
// the digest already chosen may be named again.
bool SetDigest(SignatureContext& ctx, MdPtr md, const char* name) {
  // A failed fetch arrives here as null and is turned away by the same test as an unsuitable
  // digest, so callers pass FetchDigest's result on unchecked.
  md = SignatureDigest(std::move(md));
  if (!md || !PaddingTakes(ctx.padMode, md.get())) return false;
  if (ctx.digesting) {
    // EVP_MD_is_a knows a digest's aliases, so a context started with "SHA256" also accepts
    // "SHA2-256".
    if (EVP_MD_is_a(md.get(), ctx.mdName.c_str()) != 1) {
      ERR_raise(ERR_LIB_PROV, PROV_R_DIGEST_NOT_ALLOWED);
      return false;
    }
    // The running hash was started with the present ctx.md, so both the digest and its reported
    // name stay as they were.
    return true;
  }
  ctx.md = std::move(md);
  ctx.mdName = name;
  return true;
}

// In the order, and with the checks, of OpenSSL's default provider: a setting that
// does not fit the padding is refused here, not when signing.
bool SetParams(SignatureContext& ctx, const OSSL_PARAM params[]) {
  // The steps depend on each other: the mode is settled first, since the salt length, MGF1 digest
  // and signed digest are all judged against it.
  if (params == nullptr) return true;
  // The new mode and salt length are kept in locals until the mode, salt length and MGF1 checks
  // have passed, so a refusal by one of those leaves the context unchanged.
  int padMode = ctx.padMode;
  int saltLength = ctx.saltLength;
  if (const OSSL_PARAM* p = OSSL_PARAM_locate_const(params, OSSL_SIGNATURE_PARAM_PAD_MODE)) {
    std::optional<int> mode = PadModeFrom(*p);
    // Only an unrecognised name falls back to the current mode, which then goes through the switch
    // like any other. A parameter of another type that yields no mode is an error.
    if (!mode && p->data_type == OSSL_PARAM_UTF8_STRING && p->data != nullptr) mode = padMode;  // unknown: kept
    if (!mode) return IllegalPadding("not a padding mode");
    switch (*mode) {
      case RSA_PKCS1_OAEP_PADDING: return IllegalPadding("OAEP padding not allowed for signing / verifying");
      case RSA_PKCS1_PSS_PADDING:
        // A PSS block holds a salted hash from which the signed digest cannot be taken back, so
        // there is nothing to recover.
        if (ctx.use == Use::VerifyRecover) return IllegalPadding("PSS padding only allowed for sign and verify");
        break;
      case RSA_PKCS1_PADDING:
      case RSA_NO_PADDING:
      case RSA_X931_PADDING: break;
      default: return IllegalPadding("not a signature padding mode");
    }
    padMode = *mode;
  }
  if (const OSSL_PARAM* p = OSSL_PARAM_locate_const(params, OSSL_SIGNATURE_PARAM_PSS_SALTLEN)) {
    // Tests the mode just read, not the context's old one, so "pss" and a salt length may come in
    // the same call, in either order in the array.
    if (padMode != RSA_PKCS1_PSS_PADDING) {
      ERR_raise_data(ERR_LIB_PROV, PROV_R_NOT_SUPPORTED, "a salt length needs PSS padding set first");
      return false;
    }
    const std::optional<int> length = SaltLengthFrom(*p);
    // The special lengths are negative: DIGEST is -1, AUTO -2 and MAX -3. So -3 is accepted, -4 is
    // refused, and values from 0 up are lengths in bytes.
    if (!length || *length < RSA_PSS_SALTLEN_MAX) {
      ERR_raise(ERR_LIB_PROV, PROV_R_INVALID_SALT_LENGTH);
      return false;
    }
    saltLength = *length;
  }
  const OSSL_PARAM* mgf1 = OSSL_PARAM_locate_const(params, OSSL_SIGNATURE_PARAM_MGF1_DIGEST);
  if (mgf1 != nullptr && padMode != RSA_PKCS1_PSS_PADDING) {
    ERR_raise(ERR_LIB_PROV, PROV_R_INVALID_MGF1_MD);
    return false;
  }
  // Must come before the digests are handled, because SetDigest and PaddingTakes judge them
  // against ctx.padMode. With "none" and a digest in one call, the digest is refused under the new
  // mode.
  ctx.padMode = padMode;
  ctx.saltLength = saltLength;
  if (mgf1 != nullptr) {
    // The context's own property query applies unless this call brings MGF1 properties. The old
    // MGF1 digest is replaced only once the new one has been accepted.
    MdPtr md = SignatureDigest(FetchDigest(ctx.libctx, *mgf1,
                                           OSSL_PARAM_locate_const(params, OSSL_SIGNATURE_PARAM_MGF1_PROPERTIES),
                                           ctx.properties.c_str()));
    if (!md) return false;
    ctx.mgf1 = std::move(md);
    ctx.mgf1Name = NameIn(*mgf1);
  }
  if (const OSSL_PARAM* p = OSSL_PARAM_locate_const(params, OSSL_SIGNATURE_PARAM_DIGEST)) {
    return SetDigest(ctx,
                     FetchDigest(ctx.libctx, *p, OSSL_PARAM_locate_const(params, OSSL_SIGNATURE_PARAM_PROPERTIES),
                                 ctx.properties.c_str()),
                     NameIn(*p));
  }
  // The default fills a gap only: a digest chosen earlier, even before a re-initialisation, is
  // kept when the mode becomes PSS.
  if (!ctx.md && ctx.padMode == RSA_PKCS1_PSS_PADDING) {
    return SetDigest(ctx, FetchDigest(ctx.libctx, kDefaultPssDigest, ctx.properties.c_str()), kDefaultPssDigest);
  }
  // A change of mode alone must still suit the digest already held: with SHA-256 set earlier,
  // switching to "none" fails here.
  return PaddingTakes(ctx.padMode, ctx.md.get());
}

// The DER AlgorithmIdentifier of a PKCS #1 v1.5 signature with the context's digest.
bool SetAlgorithmId(OSSL_PARAM& param, const SignatureContext& ctx) {
  int signatureNid = NID_undef;
  // Looks up the signature algorithm that joins the digest with RSA, for example
  // sha256WithRSAEncryption for SHA-256. When there is none, the parameter is left unwritten and
  // the call still succeeds.
  if (ctx.padMode != RSA_PKCS1_PADDING || !ctx.md ||
      OBJ_find_sigid_by_algs(&signatureNid, EVP_MD_get_type(ctx.md.get()), NID_rsaEncryption) != 1) {
    return true;  // none to give
  }
  const std::unique_ptr<X509_ALGOR, OpenSslDeleter<X509_ALGOR_free>> algorithm(X509_ALGOR_new());
  // PKCS #1 v1.5 signature identifiers carry an explicit ASN.1 NULL as their parameters, hence
  // V_ASN1_NULL rather than absent ones.
  if (!algorithm || X509_ALGOR_set0(algorithm.get(), OBJ_nid2obj(signatureNid), V_ASN1_NULL, nullptr) != 1) {
    return false;
  }
  unsigned char* der = nullptr;
  // With der null, i2d allocates the buffer, which is freed below on success and failure alike.
  // The octet string setter copies the bytes, and fails when the caller's buffer is too small for
  // them.
  const int length = i2d_X509_ALGOR(algorithm.get(), &der);
  const bool set = length > 0 && OSSL_PARAM_set_octet_string(&param, der, static_cast<std::size_t>(length)) == 1;
  OPENSSL_free(der);
  return set;
}

// Answers just the parameters present in the caller's array and stops at the first that cannot be
// written; those before it are already filled in.
bool GetParams(const SignatureContext& ctx, OSSL_PARAM params[]) {
  OSSL_PARAM* p = nullptr;
  if ((p = OSSL_PARAM_locate(params, OSSL_SIGNATURE_PARAM_ALGORITHM_ID)) != nullptr && !SetAlgorithmId(*p, ctx)) {
    return false;
  }
  if ((p = OSSL_PARAM_locate(params, OSSL_SIGNATURE_PARAM_PAD_MODE)) != nullptr && !SetPadMode(*p, ctx.padMode)) {
    return false;
  }
  if ((p = OSSL_PARAM_locate(params, OSSL_SIGNATURE_PARAM_DIGEST)) != nullptr &&
      OSSL_PARAM_set_utf8_string(p, ctx.mdName.c_str()) != 1) {
    return false;
  }
  // Without an MGF1 digest of its own the context reports the signed digest's name, matching what
  // Padding() uses.
  if ((p = OSSL_PARAM_locate(params, OSSL_SIGNATURE_PARAM_MGF1_DIGEST)) != nullptr &&
      OSSL_PARAM_set_utf8_string(p, ctx.mgf1 ? ctx.mgf1Name.c_str() : ctx.mdName.c_str()) != 1) {
    return false;
  }
  if ((p = OSSL_PARAM_locate(params, OSSL_SIGNATURE_PARAM_PSS_SALTLEN)) != nullptr &&
      !SetSaltLength(*p, ctx.saltLength)) {
    return false;
  }
  return true;
}

// Starts a new operation: key, mode, salt length and running hash are renewed, but md, mgf1 and
// their names survive, so a later initialisation can go on with the earlier digest.
bool Init(SignatureContext& ctx, void* keydata, Use use, const OSSL_PARAM params[]) {
  // No key: the context is initialised again with its own (OpenSSL does so when a
  // digest context is reset, as openssl dgst does after each verification).
  if (keydata != nullptr || !ctx.key) {
    // Also reached with neither a new key nor a stored one; a null result is caught below.
    ctx.key = OperationKey(keydata, use == Use::Sign);
  } else if (use == Use::Sign && !ctx.key->hasPrivate()) {
    // The stored key may have come from a verify initialisation and hold only the public part, so
    // signing has to check it again.
    ERR_raise(ERR_LIB_PROV, PROV_R_NOT_A_PRIVATE_KEY);
    return false;
  }
  if (!ctx.key) return false;
  // The purpose, the default mode and the cleared hash must be in place before SetParams: it
  // refuses PSS by ctx.use, and SetDigest would otherwise hold the context to the previous
  // operation's digest.
  ctx.use = use;
  ctx.padMode = RSA_PKCS1_PADDING;
  ctx.saltLength = RSA_PSS_SALTLEN_AUTO;
  ctx.digesting.reset();
  return SetParams(ctx, params);
}

// The name is applied after the parameters, so it wins over a digest among them and over the SHA-1
// that PSS gets by default.
bool DigestInit(SignatureContext& ctx, const char* mdName, void* keydata, Use use, const OSSL_PARAM params[]) {
  if (!Init(ctx, keydata, use, params)) return false;
  if (mdName != nullptr && !SetDigest(ctx, FetchDigest(ctx.libctx, mdName, ctx.properties.c_str()), mdName)) {
    return false;
  }
  // Reached with no digest when neither the name, the parameters nor an earlier initialisation
  // supplied one.
  if (!ctx.md) {
    ERR_raise(ERR_LIB_PROV, PROV_R_INVALID_DIGEST);
    return false;
  }
  // Created only after the digest is settled, since its presence is what makes SetDigest refuse
  // another.
  ctx.digesting.reset(EVP_MD_CTX_new());
  return ctx.digesting && EVP_DigestInit_ex2(ctx.digesting.get(), ctx.md.get(), nullptr) == 1;
}

// The data's digest, from the digest-sign or digest-verify context.
bool FinishDigest(SignatureContext& ctx, unsigned char (&digest)[EVP_MAX_MD_SIZE], unsigned int& length) {
  // Catches a final call on a context that was initialised for plain signing or verifying, or not
  // at all.
  if (!ctx.digesting) {
    ERR_raise(ERR_LIB_PROV, PROV_R_INVALID_DIGEST);
    return false;
  }
  return EVP_DigestFinal_ex(ctx.digesting.get(), digest, &length) == 1;
}

int SignInto(SignatureContext& ctx, unsigned char* sig, size_t* siglen, size_t sigsize,
             std::span<const std::uint8_t> tbs) {
  // A negative length means failure, and *siglen is then left untouched. The buffer's full size
  // goes along as the bound for the output.
  const int length = RsaSign(*ctx.key, ctx.Padding(), tbs, {sig, sigsize});
  if (length < 0) return 0;
  *siglen = static_cast<size_t>(length);
  return 1;
}

// The C entry points.

void* NewCtx(void* provctx, const char* properties) {
  // C++ exceptions must not reach OpenSSL's C code, so the entry points that may throw run inside
  // Guarded, given the value that means failure to the caller.
  return Guarded<void*>(
      nullptr, [&] { return new SignatureContext(static_cast<ProviderContext*>(provctx)->libctx(), properties); });
}

void FreeCtx(void* ctx) { delete Context(ctx); }

void* DupCtx(void* ctx) {
  return Guarded<void*>(nullptr, [&] { return new SignatureContext(*Context(ctx)); });
}

int SignInit(void* ctx, void* keydata, const OSSL_PARAM params[]) {
  return Guarded(0, [&] { return Init(*Context(ctx), keydata, Use::Sign, params) ? 1 : 0; });
}

int Sign(void* vctx, unsigned char* sig, size_t* siglen, size_t sigsize, const unsigned char* tbs, size_t tbslen) {
  return Guarded(0, [&] {
    SignatureContext& ctx = *Context(vctx);
    // A null buffer asks for the size only: the answer is the key's size, and neither key nor
    // context is changed.
    if (sig == nullptr) {
      *siglen = static_cast<size_t>(ctx.key->size());
      return 1;
    }
    return SignInto(ctx, sig, siglen, sigsize, {tbs, tbslen});
  });
}

int VerifyInit(void* ctx, void* keydata, const OSSL_PARAM params[]) {
  return Guarded(0, [&] { return Init(*Context(ctx), keydata, Use::Verify, params) ? 1 : 0; });
}

int VerifyRecoverInit(void* ctx, void* keydata, const OSSL_PARAM params[]) {
  return Guarded(0, [&] { return Init(*Context(ctx), keydata, Use::VerifyRecover, params) ? 1 : 0; });
}

int Verify(void* vctx, const unsigned char* sig, size_t siglen, const unsigned char* tbs, size_t tbslen) {
  return Guarded(0, [&] {
    const SignatureContext& ctx = *Context(vctx);
    return RsaVerify(*ctx.key, ctx.Padding(), {tbs, tbslen}, {sig, siglen}) ? 1 : 0;
  });
}

int VerifyRecover(void* vctx, unsigned char* rout, size_t* routlen, size_t routsize, const unsigned char* sig,
                  size_t siglen) {
  return Guarded(0, [&] {
    const SignatureContext& ctx = *Context(vctx);
    // The size reported here comes from the key alone; the real call then sets *routlen to the
    // length actually recovered.
    if (rout == nullptr) {
      *routlen = static_cast<size_t>(ctx.key->size());
      return 1;
    }
    const int length = RsaVerifyRecover(*ctx.key, ctx.Padding(), {sig, siglen}, {rout, routsize});
    if (length < 0) return 0;
    *routlen = static_cast<size_t>(length);
    return 1;
  });
}

int DigestSignInit(void* ctx, const char* mdName, void* keydata, const OSSL_PARAM params[]) {
  return Guarded(0, [&] { return DigestInit(*Context(ctx), mdName, keydata, Use::Sign, params) ? 1 : 0; });
}

int DigestVerifyInit(void* ctx, const char* mdName, void* keydata, const OSSL_PARAM params[]) {
  return Guarded(0, [&] { return DigestInit(*Context(ctx), mdName, keydata, Use::Verify, params) ? 1 : 0; });
}

int DigestUpdate(void* vctx, const unsigned char* data, size_t length) {
  const SignatureContext& ctx = *Context(vctx);
  // Runs without Guarded because it makes only C calls, which do not throw. Without a digest
  // initialisation it reports failure.
  return ctx.digesting && EVP_DigestUpdate(ctx.digesting.get(), data, length) == 1 ? 1 : 0;
}

int DigestSignFinal(void* vctx, unsigned char* sig, size_t* siglen, size_t sigsize) {
  return Guarded(0, [&] {
    SignatureContext& ctx = *Context(vctx);
    if (sig == nullptr) {  // the length only; the digest goes on
      *siglen = static_cast<size_t>(ctx.key->size());
      return 1;
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    // Finishing comes after the size query above, because a finished hash takes no more data,
    // while a caller usually asks for the size first and signs next.
    if (!FinishDigest(ctx, digest, length)) return 0;
    return SignInto(ctx, sig, siglen, sigsize, {digest, length});
  });
}

int DigestVerifyFinal(void* vctx, const unsigned char* sig, size_t siglen) {
  return Guarded(0, [&] {
    SignatureContext& ctx = *Context(vctx);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (!FinishDigest(ctx, digest, length)) return 0;
    // Only the bytes the digest filled are compared, for example 32 of the buffer's 64 for
    // SHA-256.
    return RsaVerify(*ctx.key, ctx.Padding(), {digest, length}, {sig, siglen}) ? 1 : 0;
  });
}

int GetCtxParams(void* ctx, OSSL_PARAM params[]) {
  return Guarded(0, [&] { return GetParams(*Context(ctx), params) ? 1 : 0; });
}

// The same for every context, so both arguments are ignored. The table is static because the
// caller goes on reading it after the return.
const OSSL_PARAM* GettableCtxParams(void*, void*) {
  static const OSSL_PARAM kGettable[] = {OSSL_PARAM_octet_string(OSSL_SIGNATURE_PARAM_ALGORITHM_ID, nullptr, 0),
                                         OSSL_PARAM_utf8_string(OSSL_SIGNATURE_PARAM_PAD_MODE, nullptr, 0),
                                         OSSL_PARAM_utf8_string(OSSL_SIGNATURE_PARAM_DIGEST, nullptr, 0),
                                         OSSL_PARAM_utf8_string(OSSL_SIGNATURE_PARAM_MGF1_DIGEST, nullptr, 0),
                                         OSSL_PARAM_utf8_string(OSSL_SIGNATURE_PARAM_PSS_SALTLEN, nullptr, 0),
                                         OSSL_PARAM_END};
  return kGettable;
}

int SetCtxParams(void* ctx, const OSSL_PARAM params[]) {
  return Guarded(0, [&] { return SetParams(*Context(ctx), params) ? 1 : 0; });
}

// The two properties entries act only beside their digest in the same call; sent alone, they
// change nothing.
const OSSL_PARAM* SettableCtxParams(void*, void*) {
  static const OSSL_PARAM kSettable[] = {OSSL_PARAM_utf8_string(OSSL_SIGNATURE_PARAM_PAD_MODE, nullptr, 0),
                                         OSSL_PARAM_utf8_string(OSSL_SIGNATURE_PARAM_DIGEST, nullptr, 0),
                                         OSSL_PARAM_utf8_string(OSSL_SIGNATURE_PARAM_PROPERTIES, nullptr, 0),
                                         OSSL_PARAM_utf8_string(OSSL_SIGNATURE_PARAM_PSS_SALTLEN, nullptr, 0),
                                         OSSL_PARAM_utf8_string(OSSL_SIGNATURE_PARAM_MGF1_DIGEST, nullptr, 0),
                                         OSSL_PARAM_utf8_string(OSSL_SIGNATURE_PARAM_MGF1_PROPERTIES, nullptr, 0),
                                         OSSL_PARAM_END};
  return kSettable;
}

}  // namespace

// OpenSSL finds functions by number and stops at the zero entry, which must stay last.
// DigestUpdate serves signing and verifying, since hashing the data is the same for both. With no
// one-shot digest functions listed, OpenSSL does those through update and final.
const OSSL_DISPATCH kRsaSignatureFunctions[] = {Entry(OSSL_FUNC_SIGNATURE_NEWCTX, NewCtx),
                                                Entry(OSSL_FUNC_SIGNATURE_FREECTX, FreeCtx),
                                                Entry(OSSL_FUNC_SIGNATURE_DUPCTX, DupCtx),
                                                Entry(OSSL_FUNC_SIGNATURE_SIGN_INIT, SignInit),
                                                Entry(OSSL_FUNC_SIGNATURE_SIGN, Sign),
                                                Entry(OSSL_FUNC_SIGNATURE_VERIFY_INIT, VerifyInit),
                                                Entry(OSSL_FUNC_SIGNATURE_VERIFY, Verify),
                                                Entry(OSSL_FUNC_SIGNATURE_VERIFY_RECOVER_INIT, VerifyRecoverInit),
                                                Entry(OSSL_FUNC_SIGNATURE_VERIFY_RECOVER, VerifyRecover),
                                                Entry(OSSL_FUNC_SIGNATURE_DIGEST_SIGN_INIT, DigestSignInit),
                                                Entry(OSSL_FUNC_SIGNATURE_DIGEST_SIGN_UPDATE, DigestUpdate),
                                                Entry(OSSL_FUNC_SIGNATURE_DIGEST_SIGN_FINAL, DigestSignFinal),
                                                Entry(OSSL_FUNC_SIGNATURE_DIGEST_VERIFY_INIT, DigestVerifyInit),
                                                Entry(OSSL_FUNC_SIGNATURE_DIGEST_VERIFY_UPDATE, DigestUpdate),
                                                Entry(OSSL_FUNC_SIGNATURE_DIGEST_VERIFY_FINAL, DigestVerifyFinal),
                                                Entry(OSSL_FUNC_SIGNATURE_GET_CTX_PARAMS, GetCtxParams),
                                                Entry(OSSL_FUNC_SIGNATURE_GETTABLE_CTX_PARAMS, GettableCtxParams),
                                                Entry(OSSL_FUNC_SIGNATURE_SET_CTX_PARAMS, SetCtxParams),
                                                Entry(OSSL_FUNC_SIGNATURE_SETTABLE_CTX_PARAMS, SettableCtxParams),
                                                {0, nullptr}};

}  // namespace hx::provider
