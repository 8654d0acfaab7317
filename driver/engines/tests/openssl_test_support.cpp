/*
 * Supplies the expected values, keys and random inputs that engine tests compare against. Raw
 * numbers travel as byte vectors and are turned into BIGNUMs and back at the edges; keys are made
 * or rebuilt through EVP contexts, and each reference operation opens its own context on the key
 * it is given. Failures surface as exceptions from one shared check, so callers receive a usable
 * result or none. State that outlives a call is a locked cache of domain parameters and a pair of
 * loaded providers, both created on first use.
 */
#include "openssl_test_support.hpp"

#include <openssl/core_names.h>
#include <openssl/dh.h>
#include <openssl/dsa.h>
#include <openssl/err.h>
#include <openssl/hmac.h>
#include <openssl/param_build.h>
#include <openssl/provider.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>

#include <map>
#include <mutex>
#include <stdexcept>
#include <tuple>
#include <utility>

namespace hx::engines::testing {

namespace {

struct PkeyCtxDeleter {
  void operator()(EVP_PKEY_CTX* c) const { EVP_PKEY_CTX_free(c); }
};
using PkeyCtx = std::unique_ptr<EVP_PKEY_CTX, PkeyCtxDeleter>;

// Takes the oldest entry off the calling thread's OpenSSL error queue and puts its text in the
// exception. The argument is evaluated before the call, so the failing OpenSSL function has
// already queued its reason.
void Check(bool ok, const char* what) {
  if (!ok) {
    unsigned long code = ERR_get_error();
    char text[256] = "";
    ERR_error_string_n(code, text, sizeof text);
    throw std::runtime_error(std::string("OpenSSL failed in test helper: ") + what + ": " + text);
  }
}

PkeyCtx CtxFromName(const char* name) {
  PkeyCtx ctx(EVP_PKEY_CTX_new_from_name(nullptr, name, nullptr));
  Check(ctx != nullptr, name);
  return ctx;
}

PkeyCtx CtxFromKey(const EVP_PKEY* key) {
  // The cast only satisfies the signature. The context takes its own reference on the key, so it
  // stays valid even if the caller's handle goes first.
  PkeyCtx ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, const_cast<EVP_PKEY*>(key), nullptr));
  Check(ctx != nullptr, "EVP_PKEY_CTX_new_from_pkey");
  return ctx;
}

// Domain parameters per (algorithm, sizes), generated once per process.
const EVP_PKEY* CachedParameters(const char* algorithm, int pBits, int qBits) {
  static std::mutex mutex;
  static std::map<std::tuple<std::string, int, int>, Pkey> cache;
  // Held through generation too, so two threads asking for the same sizes cannot both do the slow
  // work; requests for other sizes wait as well.
  std::lock_guard lock(mutex);
  // Indexing inserts an empty slot. If generation throws, the slot stays empty and the next call
  // tries again.
  auto& slot = cache[{algorithm, pBits, qBits}];
  if (!slot) {
    auto ctx = CtxFromName(algorithm);
    Check(EVP_PKEY_paramgen_init(ctx.get()) == 1, "paramgen_init");
    // Only the exact name "DSA" takes this branch; any other algorithm gets the DH setters.
    if (std::string(algorithm) == "DSA") {
      Check(EVP_PKEY_CTX_set_dsa_paramgen_bits(ctx.get(), pBits) == 1, "dsa bits");
      Check(EVP_PKEY_CTX_set_dsa_paramgen_q_bits(ctx.get(), qBits) == 1, "dsa q bits");
    } else {
      // DHX parameters are FIPS 186-4 style (p, q, g) by default.
      Check(EVP_PKEY_CTX_set_dh_paramgen_prime_len(ctx.get(), pBits) == 1, "dh bits");
      Check(EVP_PKEY_CTX_set_dh_paramgen_subprime_len(ctx.get(), qBits) == 1, "dh q bits");
    }
    EVP_PKEY* params = nullptr;
    Check(EVP_PKEY_paramgen(ctx.get(), &params) == 1, "paramgen");
    slot.reset(params);
  }
  // The cache keeps ownership. Map nodes do not move and a filled slot is not replaced, so the
  // pointer holds until static destruction.
  return slot.get();
}

}  // namespace

// --- numbers ---------------------------------------------------------------

Bn BnFromLe(std::span<const std::uint8_t> le) {
  // The first byte is the least significant: {0x01, 0x02} becomes 0x0201, or 513. An empty span
  // gives 0.
  Bn n(BN_lebin2bn(le.data(), static_cast<int>(le.size()), nullptr));
  Check(n != nullptr, "BN_lebin2bn");
  return n;
}

Bytes LeOf(const BIGNUM* n) {
  Bytes out(static_cast<std::size_t>(BN_num_bytes(n)));
  // Zero has no bytes, and the padded writer would return 0 for it, which the check below would
  // take for a failure. 256 needs 9 bits, so it becomes the two bytes {0, 1}.
  if (!out.empty()) {
    Check(BN_bn2lebinpad(n, out.data(), static_cast<int>(out.size())) > 0, "BN_bn2lebinpad");
  }
  return out;
}

Bn BnFromBe(std::span<const std::uint8_t> be) {
  Bn n(BN_bin2bn(be.data(), static_cast<int>(be.size()), nullptr));
  Check(n != nullptr, "BN_bin2bn");
  return n;
}

Bytes BeOf(const BIGNUM* n, std::size_t width) {
  Bytes out(width);
  // Returns -1 when the number needs more than width bytes, so a value too large throws instead of
  // being cut. The value 5 at width 4 gives 00 00 00 05.
  Check(BN_bn2binpad(n, out.data(), static_cast<int>(width)) >= 0, "BN_bn2binpad");
  return out;
}

Bn BnWord(unsigned long value) {
  Bn n(BN_new());
  Check(n && BN_set_word(n.get(), value) == 1, "BN_set_word");
  return n;
}

Bn BnCopy(const BIGNUM* n) {
  Bn copy(BN_dup(n));
  Check(copy != nullptr, "BN_dup");
  return copy;
}

Bn RandomBn(int bits) {
  Bn n(BN_new());  // zero
  Check(n != nullptr, "BN_new");
  // A count of zero or less skips the draw and leaves the value 0. TOP_ANY does not force the high
  // bit, so 8 bits may well yield 3.
  if (bits > 0) {
    Check(BN_rand(n.get(), bits, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY) == 1, "BN_rand");
  }
  return n;
}

Bn RandomBelow(const BIGNUM* bound) {
  Bn n(BN_new());
  // The bound must be positive; BN_rand_range fails for zero or a negative number, and that throws
  // here.
  Check(n && BN_rand_range(n.get(), bound) == 1, "BN_rand_range");
  return n;
}

Bytes RandomBytes(std::size_t count) {
  Bytes out(count);
  Check(count == 0 || RAND_bytes(out.data(), static_cast<int>(count)) == 1, "RAND_bytes");
  return out;
}

// --- keys ------------------------------------------------------------------

Pkey GenerateRsa(int bits) {
  // The bit count is a variadic argument that OpenSSL reads as size_t. No conversion happens
  // there, so passing the int without the cast would be undefined behaviour.
  Pkey key(EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", static_cast<std::size_t>(bits)));
  Check(key != nullptr, "RSA keygen");
  return key;
}

// Key generation on a context made from a key reuses that key's domain parameters and draws a
// fresh private value. It therefore accepts either bare parameters from the cache or a complete
// key.
Pkey KeyWithSameParameters(const EVP_PKEY* key) {
  auto ctx = CtxFromKey(key);
  EVP_PKEY* out = nullptr;
  Check(EVP_PKEY_keygen_init(ctx.get()) == 1 && EVP_PKEY_keygen(ctx.get(), &out) == 1, "keygen on domain");
  return Pkey(out);
}

Pkey GenerateDsaKey(int pBits, int qBits) { return KeyWithSameParameters(CachedParameters("DSA", pBits, qBits)); }

// Two calls with the same sizes give different keys over the same p, q and g, which is what
// DhDerive needs of its two sides.
Pkey GenerateDhxKey(int pBits, int qBits) { return KeyWithSameParameters(CachedParameters("DHX", pBits, qBits)); }

Pkey GenerateNamedDhKey(const std::string& group) {
  auto ctx = CtxFromName("DH");
  // Length 0 tells OpenSSL to measure the string itself. The array only borrows the group name,
  // which must live until the parameters are set.
  const OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_PKEY_PARAM_GROUP_NAME, const_cast<char*>(group.c_str()), 0),
      OSSL_PARAM_construct_end(),
  };
  EVP_PKEY* out = nullptr;
  // The order matters: the group can be set only after keygen_init and must be known before the
  // key is generated. The && chain stops at the first step that fails.
  Check(EVP_PKEY_keygen_init(ctx.get()) == 1 && EVP_PKEY_CTX_set_params(ctx.get(), params) == 1 &&
            EVP_PKEY_keygen(ctx.get(), &out) == 1,
        "named DH keygen");
  return Pkey(out);
}

Pkey PublicKeyOnDomain(const EVP_PKEY* key, const BIGNUM* y) {
  auto p = BnParam(key, OSSL_PKEY_PARAM_FFC_P);
  auto q = BnParam(key, OSSL_PKEY_PARAM_FFC_Q);
  auto g = BnParam(key, OSSL_PKEY_PARAM_FFC_G);
  std::unique_ptr<OSSL_PARAM_BLD, decltype(&OSSL_PARAM_BLD_free)> build(OSSL_PARAM_BLD_new(), OSSL_PARAM_BLD_free);
  // The builder stores pointers to these numbers and reads them in OSSL_PARAM_BLD_to_param, so p,
  // q, g and the caller's y must stay alive until then.
  Check(build && OSSL_PARAM_BLD_push_BN(build.get(), OSSL_PKEY_PARAM_FFC_P, p.get()) &&
            OSSL_PARAM_BLD_push_BN(build.get(), OSSL_PKEY_PARAM_FFC_Q, q.get()) &&
            OSSL_PARAM_BLD_push_BN(build.get(), OSSL_PKEY_PARAM_FFC_G, g.get()) &&
            OSSL_PARAM_BLD_push_BN(build.get(), OSSL_PKEY_PARAM_PUB_KEY, y),
        "param build");
  std::unique_ptr<OSSL_PARAM, decltype(&OSSL_PARAM_free)> params(OSSL_PARAM_BLD_to_param(build.get()), OSSL_PARAM_free);
  // Reusing the source key's type name keeps a DHX key DHX and a DH key DH, so the result can
  // serve as its peer.
  auto ctx = CtxFromName(EVP_PKEY_get0_type_name(key));
  EVP_PKEY* out = nullptr;
  Check(params && EVP_PKEY_fromdata_init(ctx.get()) == 1 &&
            EVP_PKEY_fromdata(ctx.get(), &out, EVP_PKEY_PUBLIC_KEY, params.get()) == 1,
        "fromdata");
  return Pkey(out);
}

Bn BnParam(const EVP_PKEY* key, const char* name) {
  // Starting from null makes the getter allocate the number, which the returned Bn then owns.
  // Asking for a component the key lacks, such as the private value of a public-only key, throws
  // with the parameter's name.
  BIGNUM* value = nullptr;
  Check(EVP_PKEY_get_bn_param(key, name, &value) == 1, name);
  return Bn(value);
}

// --- reference operations ----------------------------------------------------

namespace {

Bytes RsaRaw(EVP_PKEY* key, const BIGNUM* input, bool publicOp) {
  auto ctx = CtxFromKey(key);
  const auto width = static_cast<std::size_t>(EVP_PKEY_get_size(key));
  // Without padding, the input must be exactly as long as the modulus, so small values get leading
  // zeros: 128 bytes for a 1024-bit key. The number must also be below the modulus, or OpenSSL
  // refuses it.
  const Bytes in = BeOf(input, width);
  Bytes out(width);
  std::size_t outLen = out.size();
  if (publicOp) {
    Check(EVP_PKEY_encrypt_init(ctx.get()) == 1 && EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_NO_PADDING) == 1 &&
              EVP_PKEY_encrypt(ctx.get(), out.data(), &outLen, in.data(), in.size()) == 1,
          "RSA raw encrypt");
  } else {
    Check(EVP_PKEY_decrypt_init(ctx.get()) == 1 && EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_NO_PADDING) == 1 &&
              EVP_PKEY_decrypt(ctx.get(), out.data(), &outLen, in.data(), in.size()) == 1,
          "RSA raw decrypt");
  }
  out.resize(outLen);
  return out;
}

}  // namespace

Bytes RsaRawPublic(EVP_PKEY* key, const BIGNUM* m) { return RsaRaw(key, m, true); }
Bytes RsaRawPrivate(EVP_PKEY* key, const BIGNUM* c) { return RsaRaw(key, c, false); }

Bytes DhDerive(EVP_PKEY* own, EVP_PKEY* peer) {
  auto ctx = CtxFromKey(own);
  std::size_t len = 0;
  // The null buffer asks only for the largest possible length. The real call may report fewer
  // bytes, hence the resize afterwards.
  Check(EVP_PKEY_derive_init(ctx.get()) == 1 && EVP_PKEY_derive_set_peer(ctx.get(), peer) == 1 &&
            EVP_PKEY_derive(ctx.get(), nullptr, &len) == 1,
        "derive setup");
  Bytes out(len);
  Check(EVP_PKEY_derive(ctx.get(), out.data(), &len) == 1, "derive");
  out.resize(len);
  return out;
}

// Signs the digest bytes as given, with no hashing here. DER integers vary in length with their
// leading bits, so the queried length is an upper bound and the result is trimmed to what was
// written.
Bytes DsaSignDigest(EVP_PKEY* key, std::span<const std::uint8_t> digest) {
  auto ctx = CtxFromKey(key);
  std::size_t len = 0;
  Check(
      EVP_PKEY_sign_init(ctx.get()) == 1 && EVP_PKEY_sign(ctx.get(), nullptr, &len, digest.data(), digest.size()) == 1,
      "DSA sign setup");
  Bytes der(len);
  Check(EVP_PKEY_sign(ctx.get(), der.data(), &len, digest.data(), digest.size()) == 1, "DSA sign");
  der.resize(len);
  return der;
}

// EVP_PKEY_verify wants a DER signature, so r and s are first packed into a DSA_SIG and encoded.
bool DsaVerifyDigest(EVP_PKEY* key, std::span<const std::uint8_t> digest, const BIGNUM* r, const BIGNUM* s) {
  std::unique_ptr<DSA_SIG, decltype(&DSA_SIG_free)> sig(DSA_SIG_new(), DSA_SIG_free);
  // DSA_SIG_set0 takes ownership of what it is given, so it gets duplicates and the caller keeps r
  // and s.
  BIGNUM* rCopy = BN_dup(r);
  BIGNUM* sCopy = BN_dup(s);
  Check(sig && rCopy && sCopy && DSA_SIG_set0(sig.get(), rCopy, sCopy) == 1, "DSA_SIG_set0");
  unsigned char* der = nullptr;
  const int derLen = i2d_DSA_SIG(sig.get(), &der);
  Check(derLen > 0, "i2d_DSA_SIG");
  auto ctx = CtxFromKey(key);
  // Verify gives 1 for a match, 0 for a mismatch and a negative value for an error. Whatever is
  // not 1 becomes false, so a test can offer bad values without an exception.
  const int verdict =
      EVP_PKEY_verify_init(ctx.get()) == 1
          ? EVP_PKEY_verify(ctx.get(), der, static_cast<std::size_t>(derLen), digest.data(), digest.size())
          : -1;
  OPENSSL_free(der);
  // A rejected signature can leave entries in the error queue; without this, a later Check would
  // report them as its own cause.
  ERR_clear_error();
  return verdict == 1;
}

void DsaSignatureValues(std::span<const std::uint8_t> der, Bn& r, Bn& s) {
  const unsigned char* cursor = der.data();
  std::unique_ptr<DSA_SIG, decltype(&DSA_SIG_free)> sig(d2i_DSA_SIG(nullptr, &cursor, static_cast<long>(der.size())),
                                                        DSA_SIG_free);
  Check(sig != nullptr, "d2i_DSA_SIG");
  const BIGNUM* sigR = nullptr;
  const BIGNUM* sigS = nullptr;
  // These pointers still belong to sig, which is freed on return, so the outputs receive copies.
  DSA_SIG_get0(sig.get(), &sigR, &sigS);
  r = BnCopy(sigR);
  s = BnCopy(sigS);
}

Bytes Sha1(std::span<const std::uint8_t> data) {
  Bytes out(EVP_MAX_MD_SIZE);
  unsigned int len = 0;
  Check(EVP_Digest(data.data(), data.size(), out.data(), &len, EVP_sha1(), nullptr) == 1, "SHA1");
  out.resize(len);
  return out;
}

Bytes CbcReference(const char* cipherName, bool encrypt, std::span<const std::uint8_t> key,
                   std::span<const std::uint8_t> iv, std::span<const std::uint8_t> data) {
  // Single DES sits in the legacy provider; the test process loads it into the
  // default context for its own reference computations.
  struct Providers {
    OSSL_PROVIDER* legacy = OSSL_PROVIDER_load(nullptr, "legacy");
    // Explicitly loading one provider stops OpenSSL from loading the default one by itself, so
    // both are loaded here.
    OSSL_PROVIDER* fallback = OSSL_PROVIDER_load(nullptr, "default");
    ~Providers() {
      if (legacy != nullptr) OSSL_PROVIDER_unload(legacy);
      if (fallback != nullptr) OSSL_PROVIDER_unload(fallback);
    }
  };
  // Loaded on the first call and kept until the process exits. This must come before the fetch
  // below, which searches the loaded providers.
  static const Providers providers;
  Check(providers.legacy != nullptr && providers.fallback != nullptr, "loading the legacy provider");
  std::unique_ptr<EVP_CIPHER, decltype(&EVP_CIPHER_free)> cipher(EVP_CIPHER_fetch(nullptr, cipherName, nullptr),
                                                                 EVP_CIPHER_free);
  std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
  Check(cipher && ctx, cipherName);
  // The init call takes bare pointers, so a short key would be read past its end. The iv has no
  // such check: callers must pass a full 8-byte block.
  Check(key.size() == static_cast<std::size_t>(EVP_CIPHER_get_key_length(cipher.get())), "reference key length");
  Bytes out(data.size() + 8);
  int len = 0;
  int finalLen = 0;
  // Padding is switched off after init. The final step then adds no bytes and fails if data is not
  // a whole number of 8-byte blocks.
  Check(EVP_CipherInit_ex2(ctx.get(), cipher.get(), key.data(), iv.data(), encrypt ? 1 : 0, nullptr) == 1 &&
            EVP_CIPHER_CTX_set_padding(ctx.get(), 0) == 1 &&
            EVP_CipherUpdate(ctx.get(), out.data(), &len, data.data(), static_cast<int>(data.size())) == 1 &&
            EVP_CipherFinal_ex(ctx.get(), out.data() + len, &finalLen) == 1,
        "reference cipher");
  out.resize(static_cast<std::size_t>(len + finalLen));
  return out;
}

Bytes HmacReference(const char* digestName, std::span<const std::uint8_t> key, std::span<const std::uint8_t> data) {
  // Any name other than "MD5" selects SHA-1, so the result is 16 or 20 bytes long.
  const EVP_MD* md = std::string(digestName) == "MD5" ? EVP_md5() : EVP_sha1();
  Bytes out(EVP_MAX_MD_SIZE);
  unsigned int len = 0;
  Check(HMAC(md, key.data(), static_cast<int>(key.size()), data.data(), data.size(), out.data(), &len) != nullptr,
        "HMAC");
  out.resize(len);
  return out;
}

}  // namespace hx::engines::testing
