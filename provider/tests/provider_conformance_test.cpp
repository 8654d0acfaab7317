// The provider against OpenSSL's default provider, operation by operation: the same
// settings, in the same order, through a library context that prefers the provider
// and through one that has the default provider alone. Both must fail at the same
// step or succeed alike: deterministic results (PKCS #1 v1.5 and raw signatures,
// verify-recover, raw encryption, decryption) byte for byte, randomized ones (PSS,
// PKCS #1 v1.5 and OAEP encryption) by each side taking the other's output. Every
// row runs with the board and with the driver gone (OpenSSL computing).
//
// Signatures include X9.31; the settings are given as parameters (by number or by
// name) and through the EVP_PKEY_CTX_set_* calls that applications use.
#include <gtest/gtest.h>
#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/provider.h>
#include <openssl/rsa.h>

#include <algorithm>
#include <cstring>
#include <iostream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "provider_test_support.hpp"

namespace hx::provider::testing {
namespace {

// One parameter, set by its own EVP_PKEY_CTX_set_params call (or passed to the
// operation's init), in the row's order; or one EVP_PKEY_CTX_set_* call.
struct Setting {
  // The form in which the value travels. Int goes as a long, Text as a UTF-8 string, Octets as an
  // octet string, Size as a size_t and Unsigned as an unsigned int. Call has no parameter form:
  // Apply runs its function instead, and ParamArray reports a test failure when it meets one.
  enum Kind { Int, Text, Octets, Size, Unsigned, Call } kind;
  const char* name;
  // Holds the value of the numeric kinds and of the calls that take a number. Deterministic and
  // Check read it to recognise a padding mode; it stays 0 where the padding is given by name.
  long number = 0;
  // Borrowed, not copied: the string must outlive the setting and the parameters built from it.
  // The rows pass string literals.
  const char* text = nullptr;
  // Receives the setting itself, so that a lambda without captures, which converts to a plain
  // function pointer, can still read the number or the text.
  int (*call)(EVP_PKEY_CTX*, const Setting&) = nullptr;
};

// The signature names serve the encryption rows too: OpenSSL spells the padding, digest and MGF1
// digest parameters alike for signatures and for asymmetric ciphers.
Setting Pad(int mode) { return {Setting::Int, OSSL_SIGNATURE_PARAM_PAD_MODE, mode}; }
Setting PadName(const char* name) { return {Setting::Text, OSSL_SIGNATURE_PARAM_PAD_MODE, 0, name}; }
Setting Md(const char* name) { return {Setting::Text, OSSL_SIGNATURE_PARAM_DIGEST, 0, name}; }
Setting Mgf1(const char* name) { return {Setting::Text, OSSL_SIGNATURE_PARAM_MGF1_DIGEST, 0, name}; }
// Negative lengths are OpenSSL's special values, such as RSA_PSS_SALTLEN_DIGEST (-1) for a salt as
// long as the digest. The number is passed on unchecked, so that a row can try -4 as well.
Setting Salt(int length) { return {Setting::Int, OSSL_SIGNATURE_PARAM_PSS_SALTLEN, length}; }
Setting SaltName(const char* name) { return {Setting::Text, OSSL_SIGNATURE_PARAM_PSS_SALTLEN, 0, name}; }
Setting Label(const char* label) { return {Setting::Octets, OSSL_ASYM_CIPHER_PARAM_OAEP_LABEL, 0, label}; }
// The version is the two-byte TLS number, 0x0303 for TLS 1.2. It has to match the first two bytes
// of the Premaster input for the premaster to come out of a decryption with
// RSA_PKCS1_WITH_TLS_PADDING.
Setting TlsClient(unsigned version) {
  return {Setting::Unsigned, OSSL_ASYM_CIPHER_PARAM_TLS_CLIENT_VERSION, static_cast<long>(version)};
}
Setting Bits(std::size_t bits) { return {Setting::Size, OSSL_PKEY_PARAM_RSA_BITS, static_cast<long>(bits)}; }
Setting Primes(std::size_t primes) { return {Setting::Size, OSSL_PKEY_PARAM_RSA_PRIMES, static_cast<long>(primes)}; }

// Through the calls: the padding, the digest (signature or OAEP), the salt length, the key size.
Setting PadCall(int mode) {
  // The call does not need the parameter's name, but Deterministic does: it finds the padding by
  // that name, whichever way the padding was set.
  return {Setting::Call, OSSL_SIGNATURE_PARAM_PAD_MODE, mode, nullptr, [](EVP_PKEY_CTX* ctx, const Setting& s) {
            return EVP_PKEY_CTX_set_rsa_padding(ctx, static_cast<int>(s.number));
          }};
}
Setting MdCall(const char* name) {
  return {Setting::Call, OSSL_SIGNATURE_PARAM_DIGEST, 0, name, [](EVP_PKEY_CTX* ctx, const Setting& s) {
            // Fetched from the default library context, not from the one of the side being run,
            // and released when the lambda returns. A name that cannot be fetched leaves md null.
            const MdPtr md(EVP_MD_fetch(nullptr, s.text, nullptr));
            return EVP_PKEY_CTX_set_signature_md(ctx, md.get());
          }};
}
Setting OaepMdCall(const char* name) {
  // The null last argument of this call and of the MGF1 one means that no property query goes with
  // the digest's name.
  return {Setting::Call, OSSL_ASYM_CIPHER_PARAM_OAEP_DIGEST, 0, name,
          [](EVP_PKEY_CTX* ctx, const Setting& s) { return EVP_PKEY_CTX_set_rsa_oaep_md_name(ctx, s.text, nullptr); }};
}
Setting Mgf1Call(const char* name) {
  return {Setting::Call, OSSL_SIGNATURE_PARAM_MGF1_DIGEST, 0, name,
          [](EVP_PKEY_CTX* ctx, const Setting& s) { return EVP_PKEY_CTX_set_rsa_mgf1_md_name(ctx, s.text, nullptr); }};
}
Setting SaltCall(int length) {
  return {Setting::Call, OSSL_SIGNATURE_PARAM_PSS_SALTLEN, length, nullptr, [](EVP_PKEY_CTX* ctx, const Setting& s) {
            return EVP_PKEY_CTX_set_rsa_pss_saltlen(ctx, static_cast<int>(s.number));
          }};
}
Setting BitsCall(int bits) {
  return {Setting::Call, OSSL_PKEY_PARAM_RSA_BITS, bits, nullptr, [](EVP_PKEY_CTX* ctx, const Setting& s) {
            return EVP_PKEY_CTX_set_rsa_keygen_bits(ctx, static_cast<int>(s.number));
          }};
}

// None marks a row without a consumer. In the rows Sign, DigestSign, Encrypt and Keygen are
// producers; Verify, VerifyRecover, DigestVerify and Decrypt are consumers.
enum class Op { None, Sign, Verify, VerifyRecover, DigestSign, DigestVerify, Encrypt, Decrypt, Keygen };

// Where an operation stopped.
enum class Step { Init, Setup, Length, Operation, Done };

// Steps are compared through these names, so that a failed expectation prints words and not an
// enumerator's number.
const char* StepName(Step step) {
  switch (step) {
    case Step::Init: return "init";
    case Step::Setup: return "set-up";
    case Step::Length: return "length query";
    case Step::Operation: return "operation";
    case Step::Done: return "done";
  }
  return "?";
}

// What the input of an operation is.
enum class Input {
  Digest,     // as long as the row's digest (SHA-1's 20 bytes when none is named)
  Bytes36,    // TLS 1.0's MD5+SHA-1
  Short,      // 16 bytes
  Block,      // as long as the modulus, below it
  TooLong,    // modulus length minus 10: too long for PKCS #1 v1.5 padding
  Message,    // 1000 bytes, for the digesting operations
  Premaster,  // 48 bytes starting with the TLS 1.2 version
};

// One case of the comparison. The producer runs first, on the row's input; when it succeeds on
// both sides, the consumer gets its output. A row states no expected result: what the default
// provider does is the expectation, so a row that both sides must refuse is written like the
// others.
struct Row {
  const char* name;
  // Picks the key by modulus length and must be one of kKeyBits. The key generation rows give 0,
  // as they use no stored key.
  int bits;
  Op producer;
  std::vector<Setting> settings;
  Input input;
  // What takes the producer's output (verify, verify-recover, decrypt), with the
  // producer's settings unless ConsumedWith gives others.
  Op consumer = Op::None;
  // Left unset, the consumer takes the producer's settings. An empty list is something else:
  // ConsumedWith(S{}) runs the consumer with no settings at all, as the row that recovers without
  // a digest does.
  std::optional<std::vector<Setting>> consumerSettings = {};
  const char* messageDigest = nullptr;   // digest-sign and digest-verify: the init's digest
  const char* optionalDigest = nullptr;  // the row is skipped where the reference lacks it
  bool settingsAtInit = false;           // all settings in one array, given to the init
  std::size_t decryptInto = 0;           // the decryption's buffer; 0: the length the query gave

  // This and the functions below return a changed copy, so that they can be chained onto a Row
  // inside the table's initializer, as in Digesting("MDC2").Needs("MDC2").
  Row ConsumedWith(std::vector<Setting> other) const {
    Row row = *this;
    row.consumerSettings = std::move(other);
    return row;
  }
  Row Digesting(const char* md) const {
    Row row = *this;
    row.messageDigest = md;
    return row;
  }
  Row Needs(const char* md) const {
    Row row = *this;
    row.optionalDigest = md;
    return row;
  }
  Row SetAtInit() const {
    Row row = *this;
    row.settingsAtInit = true;
    return row;
  }
  Row DecryptingInto(std::size_t size) const {
    Row row = *this;
    row.decryptInto = size;
    return row;
  }
};

// What one run leaves for the comparison. `step` is set before each step is tried, so a run that
// returns early says where it failed. `output` stays empty unless the run reached Done.
struct Outcome {
  Step step = Step::Init;
  std::string provider;
  std::size_t queried = 0;
  Bytes output;
  std::string errors;
  std::string settingsReadBack;  // what the context reports once set up
};

// The context's padding, digests and salt length as it reports them by name.
std::string ReadBack(EVP_PKEY_CTX* ctx, bool cipher) {
  // All of them are asked for as text, so that a padding or salt length set by number and one set
  // by name are reported in the same form.
  const char* const names[] = {OSSL_SIGNATURE_PARAM_PAD_MODE, OSSL_SIGNATURE_PARAM_DIGEST,
                               OSSL_SIGNATURE_PARAM_MGF1_DIGEST, OSSL_SIGNATURE_PARAM_PSS_SALTLEN};
  std::string text;
  for (const char* name : names) {
    // A salt length belongs to PSS signatures; the encryption contexts are not asked for one.
    if (cipher && std::strcmp(name, OSSL_SIGNATURE_PARAM_PSS_SALTLEN) == 0) continue;
    char value[64] = "";
    OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(name, value, sizeof value), OSSL_PARAM_construct_end()};
    // A context can accept the request and yet leave the parameter untouched. OSSL_PARAM_modified
    // tells that apart from an empty value, and "(none)" is recorded for it.
    const bool got = EVP_PKEY_CTX_get_params(ctx, params) == 1 && OSSL_PARAM_modified(params) == 1;
    text += std::string(name) + "=" + (got ? value : "(none)") + " ";
  }
  return text;
}

std::string Describe(const Outcome& o) {
  std::ostringstream out;
  out << "stopped at " << StepName(o.step) << " (" << o.provider << ")";
  if (o.step == Step::Done) out << ", " << o.output.size() << " bytes";
  if (!o.errors.empty()) out << ": " << o.errors;
  return out.str();
}

std::string TakeErrors() {
  std::string text;
  // ERR_get_error takes the oldest error off this thread's queue and gives 0 once the queue is
  // empty, so the loop keeps the order in which errors were raised and leaves nothing for the next
  // run.
  for (unsigned long e = ERR_get_error(); e != 0; e = ERR_get_error()) {
    const char* reason = ERR_reason_error_string(e);
    if (!text.empty()) text += "; ";
    // A reason without a registered text comes back null; its number is written instead.
    text += reason != nullptr ? reason : std::to_string(ERR_GET_REASON(e));
  }
  return text;
}

// The settings as one parameter array; the strings stay in `Setting` and `storage`.
struct ParamArray {
  explicit ParamArray(const std::vector<Setting>& settings) {
    numbers.reserve(settings.size());
    // The parameters point into these vectors, so all three are filled before the second loop
    // takes an address: a push_back that grows a vector moves its elements and would leave earlier
    // parameters dangling. Each setting gets an entry in each vector, whatever its kind, so that
    // one index serves them all.
    for (const Setting& s : settings) {
      numbers.push_back(s.number);
      sizes.push_back(static_cast<std::size_t>(s.number));
      unsignedNumbers.push_back(static_cast<unsigned>(s.number));
    }
    for (std::size_t i = 0; i < settings.size(); ++i) {
      const Setting& s = settings[i];
      switch (s.kind) {
        case Setting::Int: params.push_back(OSSL_PARAM_construct_long(s.name, &numbers[i])); break;
        case Setting::Text:
          // Size 0 makes OpenSSL measure the string itself. The const_cast is needed because the
          // constructor takes a pointer to non-const.
          params.push_back(OSSL_PARAM_construct_utf8_string(s.name, const_cast<char*>(s.text), 0));
          break;
        case Setting::Octets:
          // An octet string carries no terminator, so its length is given. It comes from strlen,
          // hence a label with a zero byte inside would be cut there.
          params.push_back(OSSL_PARAM_construct_octet_string(s.name, const_cast<char*>(s.text), std::strlen(s.text)));
          break;
        case Setting::Size: params.push_back(OSSL_PARAM_construct_size_t(s.name, &sizes[i])); break;
        case Setting::Unsigned: params.push_back(OSSL_PARAM_construct_uint(s.name, &unsignedNumbers[i])); break;
        // ADD_FAILURE marks the test as failed without leaving the constructor; the array then
        // simply lacks this setting.
        case Setting::Call: ADD_FAILURE() << "a call cannot be given to an init"; break;
      }
    }
    // The marker that ends the array for OpenSSL. An empty list of settings gives an array of this
    // marker alone, which is still valid.
    params.push_back(OSSL_PARAM_construct_end());
  }
  std::vector<long> numbers;
  std::vector<std::size_t> sizes;
  std::vector<unsigned> unsignedNumbers;
  std::vector<OSSL_PARAM> params;
};

// One side of the comparison: a library context and the key read into it.
struct Side {
  // Borrowed like the keys below: the fixture owns the contexts and the keys and must outlive the
  // sides.
  OSSL_LIB_CTX* libctx;
  std::map<int, EVP_PKEY*> keys;  // by modulus bits
};

// Runs one operation on one side and reports how far it came. It keeps references, so side and row
// must outlive it. The key, the message digest and the choice of settings at init come from the
// row; the settings themselves are passed to Run, because producer and consumer may have different
// ones.
class Runner {
 public:
  Runner(const Side& side, const Row& row) : side_(side), row_(row) {}

  // The operation `op` with `settings` on `input` (a signature or ciphertext for the
  // consumers, with `tbs` the signed bytes).
  Outcome Run(Op op, const std::vector<Setting>& settings, const Bytes& input, const Bytes& tbs = {},
              std::size_t outSize = 0) const {
    // Errors left by earlier calls on this thread would otherwise be reported as this run's, since
    // TakeErrors drains the whole queue.
    ERR_clear_error();
    Outcome outcome = RunSteps(op, settings, input, tbs, outSize);
    outcome.errors = TakeErrors();
    return outcome;
  }

 private:
  // `at` throws for a size without a key, so a row with a size outside kKeyBits fails loudly and
  // does not run with a null key.
  EVP_PKEY* Key() const { return side_.keys.at(row_.bits); }

  Outcome RunSteps(Op op, const std::vector<Setting>& settings, const Bytes& input, const Bytes& tbs,
                   std::size_t outSize) const {
    // These two need another kind of context: a digest context that owns its key context, or a key
    // context made from the algorithm's name and not from a key.
    if (op == Op::DigestSign || op == Op::DigestVerify) return RunDigesting(op, settings, input, tbs);
    if (op == Op::Keygen) return RunKeygen(settings);
    Outcome outcome;
    // The outcome starts at Step::Init, so returning here or after a refused init already reports
    // the right step.
    const PkeyCtxPtr ctx(EVP_PKEY_CTX_new_from_pkey(side_.libctx, Key(), nullptr));
    if (!ctx) return outcome;
    // Built in both cases and kept to the end of the function, because initParams points into it.
    // A setting that makes the init fail shows as a stop at Init; one refused by Apply shows as a
    // stop at Setup.
    const ParamArray atInit(row_.settingsAtInit ? settings : std::vector<Setting>{});
    const OSSL_PARAM* initParams = row_.settingsAtInit ? atInit.params.data() : nullptr;
    int initialised = 0;
    switch (op) {
      case Op::Sign: initialised = EVP_PKEY_sign_init_ex(ctx.get(), initParams); break;
      case Op::Verify: initialised = EVP_PKEY_verify_init_ex(ctx.get(), initParams); break;
      case Op::VerifyRecover: initialised = EVP_PKEY_verify_recover_init_ex(ctx.get(), initParams); break;
      case Op::Encrypt: initialised = EVP_PKEY_encrypt_init_ex(ctx.get(), initParams); break;
      case Op::Decrypt: initialised = EVP_PKEY_decrypt_init_ex(ctx.get(), initParams); break;
      default: break;
    }
    // Noted before the init's result is looked at, so that a description of a refused init can
    // name the provider too.
    outcome.provider = OperationProvider(ctx.get());
    if (initialised != 1) return outcome;
    outcome.step = Step::Setup;
    if (!row_.settingsAtInit && !Apply(ctx.get(), settings)) return outcome;
    outcome.settingsReadBack = ReadBack(ctx.get(), op == Op::Encrypt || op == Op::Decrypt);

    // A verification produces no bytes, so there is no length query and `queried` stays 0. A
    // signature that does not match and an error inside the operation both count as a stop at
    // Operation; only a result of 1 is Done.
    if (op == Op::Verify) {
      outcome.step = Step::Operation;
      if (EVP_PKEY_verify(ctx.get(), input.data(), input.size(), tbs.data(), tbs.size()) != 1) return outcome;
      outcome.step = Step::Done;
      return outcome;
    }
    // The four operations with output share one form: a null `out` asks for the length, a buffer
    // asks for the result. One lambda for both calls makes sure that they get the same input.
    auto call = [&](unsigned char* out, std::size_t* length) {
      switch (op) {
        case Op::Sign: return EVP_PKEY_sign(ctx.get(), out, length, input.data(), input.size());
        case Op::VerifyRecover: return EVP_PKEY_verify_recover(ctx.get(), out, length, input.data(), input.size());
        case Op::Encrypt: return EVP_PKEY_encrypt(ctx.get(), out, length, input.data(), input.size());
        case Op::Decrypt: return EVP_PKEY_decrypt(ctx.get(), out, length, input.data(), input.size());
        default: return 0;
      }
    };
    outcome.step = Step::Length;
    if (call(nullptr, &outcome.queried) != 1) return outcome;
    outcome.step = Step::Operation;
    // Usually the buffer is as long as the query said. DecryptingInto overrides that: 64 bytes
    // where the modulus has 256 shows how each provider treats a buffer shorter than the modulus.
    Bytes out(outSize != 0 ? outSize : outcome.queried);
    // Goes in as the room available and comes back as the bytes written. A decryption may write
    // fewer than the query gave, hence the resize before the output is kept.
    std::size_t length = out.size();
    if (call(out.data(), &length) != 1) return outcome;
    out.resize(length);
    outcome.output = std::move(out);
    outcome.step = Step::Done;
    return outcome;
  }

  // Gives the settings one at a time in the row's order, because the order is part of what is
  // compared: a digest set before X9.31 padding and one set after it are separate rows. Stops at
  // the first refusal, so later settings are not tried.
  static bool Apply(EVP_PKEY_CTX* ctx, const std::vector<Setting>& settings) {
    for (const Setting& setting : settings) {
      if (setting.kind == Setting::Call) {
        // The EVP_PKEY_CTX_set_* calls report failure as 0 or as a negative number, such as -2 for
        // an operation that does not support them.
        if (setting.call(ctx, setting) <= 0) return false;
        continue;
      }
      // The one-element list is gone after this line, but `one` holds its own copy of the number
      // and pointers to strings that live elsewhere, so its parameters stay valid for the call
      // below.
      const ParamArray one({setting});
      if (EVP_PKEY_CTX_set_params(ctx, one.params.data()) != 1) return false;
    }
    return true;
  }

  Outcome RunDigesting(Op op, const std::vector<Setting>& settings, const Bytes& input, const Bytes& tbs) const {
    // Goes through the same steps as RunSteps, but the digest is computed inside the operation:
    // its name goes to the init and the input is the whole message. With a null messageDigest the
    // key's default digest is used.
    Outcome outcome;
    const MdCtxPtr md(EVP_MD_CTX_new());
    EVP_PKEY_CTX* pctx = nullptr;  // owned by md
    const ParamArray atInit(row_.settingsAtInit ? settings : std::vector<Setting>{});
    const OSSL_PARAM* initParams = row_.settingsAtInit ? atInit.params.data() : nullptr;
    const int initialised =
        op == Op::DigestSign
            ? EVP_DigestSignInit_ex(md.get(), &pctx, row_.messageDigest, side_.libctx, nullptr, Key(), initParams)
            : EVP_DigestVerifyInit_ex(md.get(), &pctx, row_.messageDigest, side_.libctx, nullptr, Key(), initParams);
    // The init can fail before it has made a key context; the provider's name then stays empty.
    if (pctx != nullptr) outcome.provider = OperationProvider(pctx);
    if (initialised != 1) return outcome;
    outcome.step = Step::Setup;
    if (!row_.settingsAtInit && !Apply(pctx, settings)) return outcome;
    outcome.settingsReadBack = ReadBack(pctx, false);
    if (op == Op::DigestVerify) {
      outcome.step = Step::Operation;
      if (EVP_DigestVerify(md.get(), input.data(), input.size(), tbs.data(), tbs.size()) != 1) return outcome;
      outcome.step = Step::Done;
      return outcome;
    }
    outcome.step = Step::Length;
    // With a null signature this asks only for the length. The message is passed both times, but
    // the signature is made by the second call.
    if (EVP_DigestSign(md.get(), nullptr, &outcome.queried, input.data(), input.size()) != 1) return outcome;
    outcome.step = Step::Operation;
    Bytes out(outcome.queried);
    std::size_t length = out.size();
    if (EVP_DigestSign(md.get(), out.data(), &length, input.data(), input.size()) != 1) return outcome;
    out.resize(length);
    outcome.output = std::move(out);
    outcome.step = Step::Done;
    return outcome;
  }

  Outcome RunKeygen(const std::vector<Setting>& settings) const {
    // Two generated keys are random and cannot be compared byte for byte, so `output` stays empty.
    // What the key reports of itself goes into settingsReadBack, which Check compares. There is no
    // length query here, and a refused size or number of primes shows as a stop at Setup or at
    // Operation.
    Outcome outcome;
    const PkeyCtxPtr ctx(EVP_PKEY_CTX_new_from_name(side_.libctx, "RSA", nullptr));
    if (!ctx || EVP_PKEY_keygen_init(ctx.get()) != 1) return outcome;
    outcome.provider = OperationProvider(ctx.get());
    outcome.step = Step::Setup;
    if (!Apply(ctx.get(), settings)) return outcome;
    outcome.step = Step::Operation;
    EVP_PKEY* generated = nullptr;
    if (EVP_PKEY_generate(ctx.get(), &generated) != 1) return outcome;
    const PkeyPtr key(generated);
    // What the key management says of the key it made.
    int bits = 0, securityBits = 0, maxSize = 0;
    char digest[64] = "";
    OSSL_PARAM params[] = {OSSL_PARAM_construct_int(OSSL_PKEY_PARAM_BITS, &bits),
                           OSSL_PARAM_construct_int(OSSL_PKEY_PARAM_SECURITY_BITS, &securityBits),
                           OSSL_PARAM_construct_int(OSSL_PKEY_PARAM_MAX_SIZE, &maxSize),
                           OSSL_PARAM_construct_utf8_string(OSSL_PKEY_PARAM_DEFAULT_DIGEST, digest, sizeof digest),
                           OSSL_PARAM_construct_end()};
    // A property that is not filled in keeps its initial 0 or empty string and is compared as
    // such.
    EVP_PKEY_get_params(key.get(), params);
    outcome.settingsReadBack = "bits=" + std::to_string(bits) + " security-bits=" + std::to_string(securityBits) +
                               " max-size=" + std::to_string(maxSize) + " default-digest=" + digest;
    outcome.step = Step::Done;
    return outcome;
  }

  const Side& side_;
  const Row& row_;
};

// Results that come out the same for the same input.
bool Deterministic(Op op, const std::vector<Setting>& settings) {
  if (op == Op::VerifyRecover || op == Op::Decrypt) return true;
  if (op == Op::Keygen) return false;
  // PKCS #1 v1.5 is what OpenSSL uses for RSA when no padding is set. The loop lets the last
  // padding win, as a later setting replaces an earlier one. Signing with
  // Pad(RSA_PKCS1_PSS_PADDING) thus gives false; encrypting without settings gives false too,
  // since that padding is random; encrypting with RSA_NO_PADDING gives true.
  int pad = RSA_PKCS1_PADDING;
  for (const Setting& s : settings) {
    if (std::strcmp(s.name, OSSL_SIGNATURE_PARAM_PAD_MODE) != 0) continue;
    if (s.kind == Setting::Int || s.kind == Setting::Call) pad = static_cast<int>(s.number);
    // The names are turned into the numbers of the other form; a name not listed here counts as
    // PKCS #1 v1.5.
    if (s.kind == Setting::Text)
      pad = std::strcmp(s.text, "pss") == 0    ? RSA_PKCS1_PSS_PADDING
            : std::strcmp(s.text, "oaep") == 0 ? RSA_PKCS1_OAEP_PADDING
            : std::strcmp(s.text, "none") == 0 ? RSA_NO_PADDING
                                               : RSA_PKCS1_PADDING;
  }
  if (op == Op::Encrypt) return pad == RSA_NO_PADDING;
  return pad != RSA_PKCS1_PSS_PADDING;
}

int DigestLength(OSSL_LIB_CTX* libctx, const Row& row) {
  // Takes the first digest that is given as a text parameter and looks it up in the given context.
  for (const Setting& s : row.settings) {
    if (std::strcmp(s.name, OSSL_SIGNATURE_PARAM_DIGEST) == 0 && s.kind == Setting::Text) {
      const MdPtr md(EVP_MD_fetch(libctx, s.text, nullptr));
      // A name that cannot be fetched gives 20 as well, so a row with an unknown digest still has
      // an input and the refusal comes from the operation under test.
      return md ? EVP_MD_get_size(md.get()) : 20;
    }
  }
  return 20;
}

Bytes InputFor(OSSL_LIB_CTX* libctx, const Row& row) {
  // In bytes: 256 for a 2048-bit key. It is 0 for the key generation rows, whose Input::Short does
  // not use it.
  const std::size_t modulus = static_cast<std::size_t>(row.bits / 8);
  switch (row.input) {
    case Input::Digest: return PatternBytes(static_cast<std::size_t>(DigestLength(libctx, row)), 3);
    case Input::Bytes36: return PatternBytes(36, 5);
    case Input::Short: return PatternBytes(16, 9);
    case Input::Block: {
      Bytes block = PatternBytes(modulus, 11);
      // A zero first byte makes the number smaller than the modulus, whose top byte is not zero.
      // Raw RSA refuses an input that is not below the modulus.
      block[0] = 0;
      return block;
    }
    // PKCS #1 v1.5 padding takes at least 11 bytes. A 1024-bit key has 128, which leaves room for
    // 117, and this input has 118: one byte too many.
    case Input::TooLong: return PatternBytes(modulus - 10, 13);
    case Input::Message: return PatternBytes(1000, 17);
    case Input::Premaster: {
      Bytes premaster = PatternBytes(48, 19);
      // The same version that the TLS rows give as TlsClient(0x0303), high byte first.
      premaster[0] = 0x03, premaster[1] = 0x03;
      return premaster;
    }
  }
  return {};
}

// The sizes for which SetUpTestSuite makes keys. A row with another size needs it added here,
// except for key generation.
constexpr int kKeyBits[] = {512, 1024, 2048, 3072};

// The table of cases: signatures with each padding, verify-recover, digest-sign, encryption and
// key generation. A new case needs only a row, with no expected result, as Check asks the default
// provider for that.
std::vector<Row> Rows() {
  // Rows with this empty list try what each provider does by default, for instance its padding.
  const std::vector<Setting> none;
  using S = std::vector<Setting>;
  constexpr int kPkcs1 = RSA_PKCS1_PADDING, kPss = RSA_PKCS1_PSS_PADDING, kNone = RSA_NO_PADDING,
                kOaep = RSA_PKCS1_OAEP_PADDING, kX931 = RSA_X931_PADDING;
  // Some rows go past a limit on purpose. With a 512-bit key (64 bytes), PKCS #1 v1.5 with SHA-512
  // needs 64 + 19 + 11 = 94 bytes, while SHA-256 needs 32 + 19 + 11 = 62 and fits. PSS with
  // SHA-256 and a 40-byte salt needs 32 + 40 + 2 = 74. OAEP with SHA-512 needs 2 * 64 + 2 = 130
  // before any message.
  std::vector<Row> rows = {
      // PKCS #1 v1.5 signatures of a digest, every digest and key size.
      Row{"PKCS1 SHA-256", 2048, Op::Sign, S{Pad(kPkcs1), Md("SHA256")}, Input::Digest, Op::Verify},
      Row{"PKCS1 SHA-1", 2048, Op::Sign, S{Md("SHA1")}, Input::Digest, Op::Verify},
      Row{"PKCS1 SHA-224", 1024, Op::Sign, S{Md("SHA224")}, Input::Digest, Op::Verify},
      Row{"PKCS1 SHA-384", 3072, Op::Sign, S{Md("SHA384")}, Input::Digest, Op::Verify},
      Row{"PKCS1 SHA-512", 2048, Op::Sign, S{Md("SHA512")}, Input::Digest, Op::Verify},
      Row{"PKCS1 SHA-512/256", 2048, Op::Sign, S{Md("SHA512-256")}, Input::Digest, Op::Verify},
      Row{"PKCS1 SHA3-256", 2048, Op::Sign, S{Md("SHA3-256")}, Input::Digest, Op::Verify},
      Row{"PKCS1 MD5", 1024, Op::Sign, S{Md("MD5")}, Input::Digest, Op::Verify},
      Row{"PKCS1 MD5-SHA1", 1024, Op::Sign, S{Md("MD5-SHA1")}, Input::Bytes36, Op::Verify},
      Row{"PKCS1 RIPEMD-160", 1024, Op::Sign, S{Md("RIPEMD160")}, Input::Digest, Op::Verify}.Needs("RIPEMD160"),
      Row{"PKCS1 MDC2 (the legacy octet-string form)", 1024, Op::Sign, S{Md("MDC2")}, Input::Digest, Op::Verify}.Needs(
          "MDC2"),
      Row{"PKCS1 MD4", 1024, Op::Sign, S{Md("MD4")}, Input::Digest, Op::Verify}.Needs("MD4"),
      Row{"PKCS1 SHA-256, 512-bit key", 512, Op::Sign, S{Md("SHA256")}, Input::Digest, Op::Verify},
      Row{"PKCS1 SHA-512, 512-bit key: too long", 512, Op::Sign, S{Md("SHA512")}, Input::Digest, Op::Verify},
      Row{"PKCS1 SM3: not a signature digest", 2048, Op::Sign, S{Md("SM3")}, Input::Digest, Op::Verify},
      Row{"PKCS1 BLAKE2b-512: not a signature digest", 2048, Op::Sign, S{Md("BLAKE2B-512")}, Input::Digest, Op::Verify},
      Row{"PKCS1 SHAKE-256: an XOF", 2048, Op::Sign, S{Md("SHAKE256")}, Input::Digest, Op::Verify},
      Row{"PKCS1 unknown digest", 2048, Op::Sign, S{Md("NO-SUCH-DIGEST")}, Input::Digest, Op::Verify},
      Row{"PKCS1 SHA-256 with a 16-byte input", 2048, Op::Sign, S{Md("SHA256")}, Input::Short, Op::Verify},
      Row{"PKCS1 SHA-256 verified with SHA-384", 2048, Op::Sign, S{Md("SHA256")}, Input::Digest, Op::Verify}
          .ConsumedWith(S{Md("SHA384")}),
      Row{"PKCS1 without a digest", 2048, Op::Sign, none, Input::Bytes36, Op::Verify},
      Row{"PKCS1 without a digest, too long", 1024, Op::Sign, none, Input::TooLong, Op::Verify},
      Row{"PKCS1 by name", 2048, Op::Sign, S{PadName("pkcs1"), Md("SHA256")}, Input::Digest, Op::Verify},
      Row{"PKCS1 with an MGF1 digest", 2048, Op::Sign, S{Md("SHA256"), Mgf1("SHA256")}, Input::Digest, Op::Verify},
      Row{"PKCS1 with a salt length", 2048, Op::Sign, S{Md("SHA256"), Salt(20)}, Input::Digest, Op::Verify},
      Row{"PKCS1 settings given to the init", 2048, Op::Sign, S{Pad(kPkcs1), Md("SHA384")}, Input::Digest, Op::Verify}
          .SetAtInit(),

      Row{"PKCS1 SHA-256 by the calls", 2048, Op::Sign, S{PadCall(kPkcs1), MdCall("SHA256")}, Input::Digest,
          Op::Verify},
      Row{"PKCS1 with an MGF1 digest by the calls", 2048, Op::Sign, S{MdCall("SHA256"), Mgf1Call("SHA256")},
          Input::Digest, Op::Verify},

      // PSS.
      Row{"PSS SHA-384 by the calls", 2048, Op::Sign, S{PadCall(kPss), MdCall("SHA384"), SaltCall(20)}, Input::Digest,
          Op::Verify},
      Row{"PSS without a digest by the calls: SHA-1", 1024, Op::Sign, S{PadCall(kPss), SaltCall(-1)}, Input::Digest,
          Op::Verify},
      Row{"PSS SHA-256, digest-long salt", 2048, Op::Sign, S{Pad(kPss), Md("SHA256"), Salt(RSA_PSS_SALTLEN_DIGEST)},
          Input::Digest, Op::Verify},
      Row{"PSS SHA-256, digest first", 2048, Op::Sign, S{Md("SHA256"), Pad(kPss)}, Input::Digest, Op::Verify},
      Row{"PSS SHA-384, longest salt", 3072, Op::Sign, S{Pad(kPss), Md("SHA384"), SaltName("max")}, Input::Digest,
          Op::Verify},
      Row{"PSS SHA-512, 20-byte salt", 1024, Op::Sign, S{PadName("pss"), Md("SHA512"), Salt(20)}, Input::Digest,
          Op::Verify},
      Row{"PSS SHA-256, no salt", 2048, Op::Sign, S{Pad(kPss), Md("SHA256"), Salt(0)}, Input::Digest, Op::Verify},
      Row{"PSS SHA-256, MGF1 SHA-1", 2048, Op::Sign, S{Pad(kPss), Md("SHA256"), Mgf1("SHA1")}, Input::Digest,
          Op::Verify},
      Row{"PSS SHA-1, MGF1 SHA-512", 2048, Op::Sign, S{Pad(kPss), Md("SHA1"), Mgf1("SHA512")}, Input::Digest,
          Op::Verify},
      Row{"PSS SHA-256, auto salt, verified with auto", 2048, Op::Sign, S{Pad(kPss), Md("SHA256"), SaltName("auto")},
          Input::Digest, Op::Verify},
      Row{"PSS SHA-256, 20-byte salt verified as 32", 2048, Op::Sign, S{Pad(kPss), Md("SHA256"), Salt(20)},
          Input::Digest, Op::Verify}
          .ConsumedWith(S{Pad(kPss), Md("SHA256"), Salt(32)}),
      Row{"PSS SHA-256, 20-byte salt verified with auto", 2048, Op::Sign, S{Pad(kPss), Md("SHA256"), Salt(20)},
          Input::Digest, Op::Verify}
          .ConsumedWith(S{Pad(kPss), Md("SHA256"), SaltName("auto")}),
      Row{"PSS without a digest: SHA-1", 2048, Op::Sign, S{Pad(kPss)}, Input::Digest, Op::Verify},
      Row{"PSS SHA-1, verified without a digest", 2048, Op::Sign, S{Pad(kPss), Md("SHA1")}, Input::Digest, Op::Verify}
          .ConsumedWith(S{Pad(kPss)}),
      Row{"PSS SHA-1 and MGF1 SHA-1, verified with MGF1 only", 2048, Op::Sign, S{Pad(kPss), Md("SHA1")}, Input::Digest,
          Op::Verify}
          .ConsumedWith(S{Pad(kPss), Mgf1("SHA1")}),
      Row{"PSS SHA-512 on a 512-bit key: too long", 512, Op::Sign, S{Pad(kPss), Md("SHA512")}, Input::Digest,
          Op::Verify},
      Row{"PSS salt too long for the key", 512, Op::Sign, S{Pad(kPss), Md("SHA256"), Salt(40)}, Input::Digest,
          Op::Verify},
      Row{"PSS salt length -4", 2048, Op::Sign, S{Pad(kPss), Md("SHA256"), Salt(-4)}, Input::Digest, Op::Verify},
      Row{"PSS salt length before the padding", 2048, Op::Sign, S{Salt(20), Pad(kPss), Md("SHA256")}, Input::Digest,
          Op::Verify},
      Row{"PSS SHA-256 on a 16-byte input", 2048, Op::Sign, S{Pad(kPss), Md("SHA256")}, Input::Short, Op::Verify},
      Row{"PSS MGF1 SM3: not a signature digest", 2048, Op::Sign, S{Pad(kPss), Md("SHA256"), Mgf1("SM3")},
          Input::Digest, Op::Verify},
      Row{"PSS settings given to the init", 2048, Op::Sign, S{Pad(kPss), Md("SHA256"), Salt(32)}, Input::Digest,
          Op::Verify}
          .SetAtInit(),

      // Raw and X9.31 signatures.
      Row{"raw block", 2048, Op::Sign, S{Pad(kNone)}, Input::Block, Op::Verify},
      Row{"raw block by name", 1024, Op::Sign, S{PadName("none")}, Input::Block, Op::Verify},
      Row{"raw, short input", 2048, Op::Sign, S{Pad(kNone)}, Input::Short, Op::Verify},
      Row{"raw after a digest", 2048, Op::Sign, S{Md("SHA256"), Pad(kNone)}, Input::Block, Op::Verify},
      Row{"a digest after raw", 2048, Op::Sign, S{Pad(kNone), Md("SHA256")}, Input::Block, Op::Verify},
      Row{"X9.31 SHA-256", 2048, Op::Sign, S{Md("SHA256"), Pad(kX931)}, Input::Digest, Op::Verify},
      Row{"X9.31 SHA-1, 512-bit key", 512, Op::Sign, S{Md("SHA1"), Pad(kX931)}, Input::Digest, Op::Verify},
      Row{"X9.31 SHA-512 settings given to the init", 1024, Op::Sign, S{Pad(kX931), Md("SHA512")}, Input::Digest,
          Op::Verify}
          .SetAtInit(),
      Row{"X9.31 before its digest", 2048, Op::Sign, S{Pad(kX931), Md("SHA256")}, Input::Digest, Op::Verify},
      Row{"X9.31 MD5: no identifier", 2048, Op::Sign, S{Md("MD5"), Pad(kX931)}, Input::Digest, Op::Verify},
      Row{"X9.31 without a digest", 2048, Op::Sign, S{Pad(kX931)}, Input::Digest, Op::Verify},
      Row{"X9.31 SHA-256 verified with SHA-384", 2048, Op::Sign, S{Md("SHA256"), Pad(kX931)}, Input::Digest, Op::Verify}
          .ConsumedWith(S{Md("SHA384"), Pad(kX931)}),
      Row{"OAEP for a signature", 2048, Op::Sign, S{Pad(kOaep)}, Input::Digest, Op::Verify},
      Row{"unknown padding name", 2048, Op::Sign, S{PadName("no-such-padding"), Md("SHA256")}, Input::Digest,
          Op::Verify},

      Row{"raw after a digest, by the calls", 2048, Op::Sign, S{MdCall("SHA256"), PadCall(kNone)}, Input::Block,
          Op::Verify},
      Row{"X9.31 SHA-1 by the calls", 2048, Op::Sign, S{MdCall("SHA1"), PadCall(kX931)}, Input::Digest, Op::Verify},

      // Verify-recover.
      Row{"recover PKCS1 SHA-384 by the calls", 2048, Op::Sign, S{MdCall("SHA384")}, Input::Digest, Op::VerifyRecover},
      Row{"recover PKCS1 without a digest", 2048, Op::Sign, S{Pad(kPkcs1)}, Input::Bytes36, Op::VerifyRecover},
      Row{"recover PKCS1 SHA-256: the digest", 2048, Op::Sign, S{Md("SHA256")}, Input::Digest, Op::VerifyRecover},
      Row{"recover PKCS1 SHA-1: the digest", 1024, Op::Sign, S{Md("SHA1")}, Input::Digest, Op::VerifyRecover},
      Row{"recover PKCS1 SHA-512: the digest", 3072, Op::Sign, S{Md("SHA512")}, Input::Digest, Op::VerifyRecover},
      Row{"recover PKCS1 MD5-SHA1", 1024, Op::Sign, S{Md("MD5-SHA1")}, Input::Bytes36, Op::VerifyRecover},
      Row{"recover PKCS1 MDC2", 1024, Op::Sign, S{Md("MDC2")}, Input::Digest, Op::VerifyRecover}.Needs("MDC2"),
      Row{"recover PKCS1 SHA-256 as SHA-384", 2048, Op::Sign, S{Md("SHA256")}, Input::Digest, Op::VerifyRecover}
          .ConsumedWith(S{Md("SHA384")}),
      Row{"recover PKCS1 without a digest, signed with one", 2048, Op::Sign, S{Md("SHA256")}, Input::Digest,
          Op::VerifyRecover}
          .ConsumedWith(S{}),
      Row{"recover raw", 2048, Op::Sign, S{Pad(kNone)}, Input::Block, Op::VerifyRecover},
      Row{"recover X9.31 SHA-256", 2048, Op::Sign, S{Md("SHA256"), Pad(kX931)}, Input::Digest, Op::VerifyRecover},
      Row{"recover X9.31 SHA-256 as SHA-512", 2048, Op::Sign, S{Md("SHA256"), Pad(kX931)}, Input::Digest,
          Op::VerifyRecover}
          .ConsumedWith(S{Md("SHA512"), Pad(kX931)}),
      Row{"recover X9.31 without a digest", 2048, Op::Sign, S{Md("SHA256"), Pad(kX931)}, Input::Digest,
          Op::VerifyRecover}
          .ConsumedWith(S{Pad(kX931)}),
      Row{"recover PSS", 2048, Op::Sign, S{Pad(kPss), Md("SHA256")}, Input::Digest, Op::VerifyRecover},

      // Digest-sign and digest-verify.
      Row{"digest-sign SHA-256", 2048, Op::DigestSign, none, Input::Message, Op::DigestVerify}.Digesting("SHA256"),
      Row{"digest-sign, the key's default digest", 2048, Op::DigestSign, none, Input::Message, Op::DigestVerify},
      Row{"digest-sign SHA-384 PSS", 2048, Op::DigestSign, S{Pad(kPss), Salt(RSA_PSS_SALTLEN_DIGEST)}, Input::Message,
          Op::DigestVerify}
          .Digesting("SHA384"),
      Row{"digest-sign SHA-512 PSS, MGF1 SHA-256", 3072, Op::DigestSign, S{Pad(kPss), Mgf1("SHA256")}, Input::Message,
          Op::DigestVerify}
          .Digesting("SHA512"),
      Row{"digest-sign MD5-SHA1", 1024, Op::DigestSign, none, Input::Message, Op::DigestVerify}.Digesting("MD5-SHA1"),
      Row{"digest-sign with padding none", 2048, Op::DigestSign, S{Pad(kNone)}, Input::Message, Op::DigestVerify}
          .Digesting("SHA256"),
      Row{"digest-sign, the same digest set again", 2048, Op::DigestSign, S{Md("SHA256")}, Input::Message,
          Op::DigestVerify}
          .Digesting("SHA256"),
      Row{"digest-sign, another digest set", 2048, Op::DigestSign, S{Md("SHA384")}, Input::Message, Op::DigestVerify}
          .Digesting("SHA256"),
      Row{"digest-sign SM3", 2048, Op::DigestSign, none, Input::Message, Op::DigestVerify}.Digesting("SM3"),
      Row{"digest-sign X9.31 SHA-256", 2048, Op::DigestSign, S{Pad(kX931)}, Input::Message, Op::DigestVerify}.Digesting(
          "SHA256"),
      Row{"digest-sign MDC2", 1024, Op::DigestSign, none, Input::Message, Op::DigestVerify}.Digesting("MDC2").Needs(
          "MDC2"),

      // Encryption and decryption.
      Row{"PKCS1 encryption", 2048, Op::Encrypt, none, Input::Premaster, Op::Decrypt},
      Row{"PKCS1 encryption, 512-bit key", 512, Op::Encrypt, S{Pad(kPkcs1)}, Input::Short, Op::Decrypt},
      Row{"PKCS1 encryption, too long", 1024, Op::Encrypt, S{Pad(kPkcs1)}, Input::TooLong, Op::Decrypt},
      Row{"raw encryption", 2048, Op::Encrypt, S{Pad(kNone)}, Input::Block, Op::Decrypt},
      Row{"raw encryption, short input", 2048, Op::Encrypt, S{Pad(kNone)}, Input::Short, Op::Decrypt},
      Row{"OAEP", 2048, Op::Encrypt, S{Pad(kOaep)}, Input::Premaster, Op::Decrypt},
      Row{"OAEP by name", 1024, Op::Encrypt, S{PadName("oaep")}, Input::Short, Op::Decrypt},
      Row{"OAEP SHA-256", 2048, Op::Encrypt, S{Pad(kOaep), Md("SHA256")}, Input::Premaster, Op::Decrypt},
      Row{"OAEP SHA-256 before the padding", 2048, Op::Encrypt, S{Md("SHA256"), Pad(kOaep)}, Input::Premaster,
          Op::Decrypt},
      Row{"OAEP SHA-512, MGF1 SHA-1, a label", 3072, Op::Encrypt,
          S{Pad(kOaep), Md("SHA512"), Mgf1("SHA1"), Label("a label")}, Input::Premaster, Op::Decrypt},
      Row{"OAEP SHA-1, a label", 1024, Op::Encrypt, S{Pad(kOaep), Label("label")}, Input::Short, Op::Decrypt},
      Row{"OAEP, decrypted with another label", 2048, Op::Encrypt, S{Pad(kOaep), Label("one")}, Input::Short,
          Op::Decrypt}
          .ConsumedWith(S{Pad(kOaep), Label("two")}),
      Row{"OAEP, decrypted with another digest", 2048, Op::Encrypt, S{Pad(kOaep)}, Input::Short, Op::Decrypt}
          .ConsumedWith(S{Pad(kOaep), Md("SHA256")}),
      Row{"OAEP, decrypted as PKCS1", 2048, Op::Encrypt, S{Pad(kOaep)}, Input::Short, Op::Decrypt}.ConsumedWith(
          S{Pad(kPkcs1)}),
      Row{"OAEP SHA-512 on a 512-bit key: too long", 512, Op::Encrypt, S{Pad(kOaep), Md("SHA512")}, Input::Short,
          Op::Decrypt},
      Row{"OAEP, too long", 1024, Op::Encrypt, S{Pad(kOaep)}, Input::TooLong, Op::Decrypt},
      Row{"OAEP SHAKE-256", 2048, Op::Encrypt, S{Pad(kOaep), Md("SHAKE256")}, Input::Short, Op::Decrypt},
      Row{"OAEP unknown digest", 2048, Op::Encrypt, S{Pad(kOaep), Md("NO-SUCH-DIGEST")}, Input::Short, Op::Decrypt},
      Row{"OAEP settings given to the init", 2048, Op::Encrypt, S{Pad(kOaep), Md("SHA256"), Label("init")},
          Input::Short, Op::Decrypt}
          .SetAtInit(),
      Row{"PKCS1 decryption into a short buffer", 2048, Op::Encrypt, none, Input::Short, Op::Decrypt}.DecryptingInto(
          64),
      Row{"PSS for encryption", 2048, Op::Encrypt, S{Pad(kPss)}, Input::Short, Op::Decrypt},
      Row{"X9.31 for encryption", 2048, Op::Encrypt, S{Pad(kX931)}, Input::Short, Op::Decrypt},
      Row{"TLS premaster", 2048, Op::Encrypt, none, Input::Premaster, Op::Decrypt}.ConsumedWith(
          S{Pad(RSA_PKCS1_WITH_TLS_PADDING), TlsClient(0x0303)}),
      Row{"TLS premaster without the client's version", 2048, Op::Encrypt, none, Input::Premaster, Op::Decrypt}
          .ConsumedWith(S{Pad(RSA_PKCS1_WITH_TLS_PADDING)}),

      Row{"OAEP SHA-256 by the calls", 2048, Op::Encrypt, S{PadCall(kOaep), OaepMdCall("SHA256"), Mgf1Call("SHA1")},
          Input::Short, Op::Decrypt},
      Row{"PSS for encryption by the calls", 2048, Op::Encrypt, S{PadCall(kPss)}, Input::Short, Op::Decrypt},

      // Key generation.
      Row{"generate 1024 bits by the calls", 0, Op::Keygen, S{BitsCall(1024)}, Input::Short},
      Row{"generate 256 bits by the calls", 0, Op::Keygen, S{BitsCall(256)}, Input::Short},
      Row{"generate 2048 bits", 0, Op::Keygen, S{Bits(2048)}, Input::Short},
      Row{"generate 512 bits", 0, Op::Keygen, S{Bits(512)}, Input::Short},
      Row{"generate 128 bits", 0, Op::Keygen, S{Bits(128)}, Input::Short},
      Row{"generate 511 bits", 0, Op::Keygen, S{Bits(511)}, Input::Short},
      Row{"generate 1024 bits of one prime", 0, Op::Keygen, S{Bits(1024), Primes(1)}, Input::Short},
      Row{"generate 512 bits of 5 primes", 0, Op::Keygen, S{Bits(512), Primes(5)}, Input::Short},
      Row{"generate 2048 bits of 3 primes", 0, Op::Keygen, S{Bits(2048), Primes(3)}, Input::Short},
      Row{"generate 4096 bits of 5 primes", 0, Op::Keygen, S{Bits(4096), Primes(5)}, Input::Short},
  };
  return rows;
}

Bytes Tampered(Bytes bytes) {
  // Flips one bit in the middle: byte 128 of a 256-byte signature. The length stays the same, so
  // the change has to be noticed by the operation itself and not by a length check. Empty input is
  // returned as it is.
  if (!bytes.empty()) bytes[bytes.size() / 2] ^= 0x10;
  return bytes;
}

// The parameter of the suite: with Gone, SetUp stops the driver before the test and TearDown
// starts it again.
enum class Driver { Boards, Gone };

// GoogleTest finds this function by the namespace of its argument and uses it to print the
// parameter, which would otherwise appear as raw bytes.
void PrintTo(Driver driver, std::ostream* out) { *out << (driver == Driver::Boards ? "the board" : "no driver"); }

// Holds the two sides of the comparison. The reference context and its keys are made once for the
// suite, since generating RSA keys is slow; the provider's context and its copies of the keys are
// made again for each test. Check then runs a row on both sides.
class ProviderConformanceTest : public ::testing::TestWithParam<Driver> {
 protected:
  static void SetUpTestSuite() {
    referenceCtx_.reset(OSSL_LIB_CTX_new());
    // Loaded by name because loading any provider explicitly, as is done with the legacy one
    // below, turns off OpenSSL's automatic fallback to the default provider.
    ASSERT_NE(OSSL_PROVIDER_load(referenceCtx_.get(), "default"), nullptr);
    // MDC2, MD4 and the like: where the legacy provider is missing, their rows are skipped.
    OSSL_PROVIDER_load(referenceCtx_.get(), "legacy");
    for (const int bits : kKeyBits) {
      // The size is read from variable arguments as a size_t, and nothing converts it on the way,
      // so the cast is required.
      keys_[bits] = PkeyPtr(EVP_PKEY_Q_keygen(referenceCtx_.get(), nullptr, "RSA", static_cast<std::size_t>(bits)));
      ASSERT_TRUE(keys_[bits]);
    }
  }
  static void TearDownTestSuite() {
    // The keys were made in the reference context, so they are freed before it.
    keys_.clear();
    referenceCtx_.reset();
  }

  void SetUp() override {
    ASSERT_TRUE(helixor_.loaded());
    // Loaded on this side too, so that a digest from the legacy provider can be found by both;
    // otherwise the rows for MDC2 or MD4 would differ for a reason that has nothing to do with the
    // provider.
    OSSL_PROVIDER_load(helixor_.get(), "legacy");
    ours_.libctx = helixor_.get();
    for (const auto& [bits, key] : keys_) {
      // Read as servers read their key files: decoded by the default provider.
      oursKeys_[bits] = ReadPrivateKeyPem(helixor_.get(), PrivateKeyPem(key.get()));
      ASSERT_TRUE(oursKeys_[bits]);
      // Both sides hold the same key under the same size. Without that neither the byte-for-byte
      // comparison nor the exchange of outputs would mean anything. The sides get plain pointers;
      // keys_ and oursKeys_ keep the ownership.
      ours_.keys[bits] = oursKeys_[bits].get();
      reference_.keys[bits] = key.get();
    }
    // Comes last, so the provider is loaded and the keys are read while the driver still runs, and
    // it is gone by the time the operations start.
    if (GetParam() == Driver::Gone) OffloadEnvironment::Get().daemon().Stop();
  }
  void TearDown() override {
    // The daemon belongs to the shared test environment, so it has to run again for the tests that
    // follow.
    if (GetParam() == Driver::Gone) OffloadEnvironment::Get().daemon().Start();
  }

  // Runs one row on both sides and compares.
  void Check(const Row& row) {
    const Runner theirs(reference_, row);
    const Runner mine(ours_, row);
    // One input for both sides, with the digest's length taken from the reference context.
    const Bytes input = InputFor(reference_.libctx, row);

    const Outcome expected = theirs.Run(row.producer, row.settings, input);
    const Outcome got = mine.Run(row.producer, row.settings, input);
    // A failed ASSERT returns from Check alone, so the remaining rows still run. Going on with
    // this row would compare outputs of runs that ended at different steps.
    ASSERT_EQ(StepName(got.step), std::string(StepName(expected.step)))
        << "provider " << Describe(got) << "\ndefault provider " << Describe(expected);
    // Without this check a fallback to the default provider would pass unseen, as it would agree
    // with itself in everything. A run that stopped at the init may have no provider to report.
    if (got.step != Step::Init) {
      EXPECT_EQ(got.provider, "helixor") << "the provider's operation was not taken";
    }
    // Relies on the order of the enumerators in Step: from Operation on, the length query has
    // succeeded or the operation has none, in which case both values are 0.
    if (expected.step >= Step::Operation) {
      EXPECT_EQ(got.queried, expected.queried) << "the length query";
    }
    EXPECT_EQ(got.settingsReadBack, expected.settingsReadBack) << "the settings the context reports";
    // Both sides refused at the same step, which is all that such a row asks for; there is no
    // output to hand to a consumer.
    if (expected.step != Step::Done) return;
    if (Deterministic(row.producer, row.settings)) {
      EXPECT_EQ(got.output, expected.output) << "the bytes differ";
    }
    if (row.consumer == Op::None) return;

    // value_or returns a new vector, and binding it to this const reference keeps it alive to the
    // end of the function.
    const std::vector<Setting>& consumerSettings = row.consumerSettings.value_or(row.settings);
    // The consumer's input: the producer's output; the signed bytes for verification.
    auto consume = [&](const Runner& runner, const Bytes& produced) {
      // `input` goes along as the signed bytes, which the verifications use and the other
      // consumers ignore. A decryptInto of 0 means the length that the query gave.
      return runner.Run(row.consumer, consumerSettings, produced, input, row.decryptInto);
    };
    // A TLS premaster that does not decrypt is replaced by random bytes.
    const bool randomWhenBad = std::any_of(consumerSettings.begin(), consumerSettings.end(), [](const Setting& s) {
      // Matches the padding by its number, so a TLS padding given by name would not be recognised
      // here.
      return std::strcmp(s.name, OSSL_ASYM_CIPHER_PARAM_PAD_MODE) == 0 && s.number == RSA_PKCS1_WITH_TLS_PADDING;
    });
    // Each side takes its own output, the other's and a damaged one. This shows for randomized
    // results, which cannot be compared directly, that the two providers understand each other,
    // and that both refuse or accept the damaged one alike.
    for (const auto& [what, produced] :
         {std::pair{"the default provider's output", expected.output}, std::pair{"the provider's output", got.output},
          std::pair{"a tampered output", Tampered(expected.output)}}) {
      SCOPED_TRACE(what);
      const Outcome reference = consume(theirs, produced);
      const Outcome provider = consume(mine, produced);
      EXPECT_EQ(StepName(provider.step), std::string(StepName(reference.step)))
          << "provider " << Describe(provider) << "\ndefault provider " << Describe(reference);
      if (reference.step >= Step::Operation) {
        EXPECT_EQ(provider.queried, reference.queried) << "the length query";
      }
      // Random bytes differ between any two runs, so for a tampered TLS premaster only the step
      // and the queried length are compared. The comparison goes through std::string because
      // `what` is a character pointer, and == on two pointers would compare addresses.
      if (!randomWhenBad || what != std::string("a tampered output")) {
        EXPECT_EQ(provider.output, reference.output);
      }
      if (what == std::string("the provider's output")) {
        // The checks above only show that both sides treat one output alike, which they would also
        // do if both refused it. Here the default provider's own output sets the standard: the
        // provider's output must get as far as that one does.
        const Outcome baseline = consume(theirs, expected.output);
        EXPECT_EQ(StepName(reference.step), std::string(StepName(baseline.step)))
            << "the default provider takes the provider's output otherwise than its own: " << Describe(reference);
        // Two OAEP ciphertexts of one message differ in their bytes but have to decrypt to the
        // same message, and a recovered digest must be the same from either signature. A
        // verification has no output to compare.
        if (row.producer == Op::Encrypt || row.consumer == Op::VerifyRecover) {
          EXPECT_EQ(reference.output, baseline.output);
        }
      }
    }
  }

  static inline LibCtxPtr referenceCtx_;
  static inline std::map<int, PkeyPtr> keys_;
  // Declared before oursKeys_, so it is destroyed after them: the keys are freed while their
  // context still exists.
  HelixorLibCtx helixor_;
  std::map<int, PkeyPtr> oursKeys_;
  // Read when the fixture object is made, which GoogleTest does after SetUpTestSuite, so the
  // context is already there. The keys follow in SetUp.
  Side reference_{referenceCtx_.get(), {}};
  Side ours_{nullptr, {}};
};

TEST_P(ProviderConformanceTest, EveryOperationAsTheDefaultProviderDoesIt) {
  // The count is read only where the driver runs; without it no board request is expected and the
  // value is not used.
  const unsigned long before = GetParam() == Driver::Boards ? KeyOps() : 0;
  std::vector<std::string> skipped;
  for (const Row& row : Rows()) {
    SCOPED_TRACE(row.name);
    // Looks the digest up in the reference context alone and drops it at once. Skipped rows are
    // collected and printed at the end, so that a run with fewer rows can be told from a full one.
    if (row.optionalDigest != nullptr && !MdPtr(EVP_MD_fetch(reference_.libctx, row.optionalDigest, nullptr))) {
      skipped.push_back(row.name);
      continue;
    }
    Check(row);
  }
  for (const std::string& name : skipped)
    std::cout << "skipped, the default provider has not its digest: " << name << "\n";
  if (GetParam() == Driver::Boards) {
    // Agreement alone would also come from a provider that computed everything in software, so the
    // board's count has to have grown over the whole table.
    EXPECT_GT(KeyOps(), before) << "the board computed nothing";
  }
}

// A program that loads the provider into a library context of its own, while the
// process's default context has no random generator (only the null provider): every
// private-key operation blinds, PSS draws its salt, PKCS #1 v1.5 and OAEP encryption
// their padding, all from the context the provider was loaded into. Each result is
// then taken by the default provider.
TEST_P(ProviderConformanceTest, RandomNumbersComeFromTheLibraryContextThatLoadedTheProvider) {
  constexpr int kPss = RSA_PKCS1_PSS_PADDING, kOaep = RSA_PKCS1_OAEP_PADDING;
  // One row for each use of random numbers, with settings given as parameters only. MdCall would
  // not do here: it fetches its digest from the default library context, which has just the null
  // provider during the runs below.
  const Row rows[] = {
      Row{"PKCS1 SHA-256", 2048, Op::Sign, {Md("SHA256")}, Input::Digest, Op::Verify},
      Row{"PSS SHA-256", 2048, Op::Sign, {Pad(kPss), Md("SHA256")}, Input::Digest, Op::Verify},
      Row{"digest-sign PSS", 1024, Op::DigestSign, {Pad(kPss)}, Input::Message, Op::DigestVerify}.Digesting("SHA384"),
      Row{"PKCS1 encryption", 2048, Op::Encrypt, {}, Input::Short, Op::Decrypt},
      Row{"OAEP SHA-256", 3072, Op::Encrypt, {Pad(kOaep), Md("SHA256"), Label("label")}, Input::Short, Op::Decrypt},
      Row{"raw encryption", 2048, Op::Encrypt, {Pad(RSA_NO_PADDING)}, Input::Block, Op::Decrypt},
      Row{"TLS premaster", 2048, Op::Encrypt, {}, Input::Premaster, Op::Decrypt}.ConsumedWith(
          {Pad(RSA_PKCS1_WITH_TLS_PADDING), TlsClient(0x0303)}),
  };
  const LibCtxPtr noRandom(OSSL_LIB_CTX_new());
  // The null provider offers no algorithms, and loading it explicitly keeps the default provider
  // from being loaded as a fallback. A request for random bytes that went to this context would
  // therefore fail.
  OSSL_PROVIDER* const nullProvider = OSSL_PROVIDER_load(noRandom.get(), "null");
  ASSERT_NE(nullProvider, nullptr);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const Bytes input = InputFor(reference_.libctx, row);
    // The reference's output, for the provider's private-key half.
    const Outcome theirs = Runner(reference_, row).Run(row.producer, row.settings, input);
    // The reference runs while the usual default context is still in place, so a failure here
    // points to the row itself and not to the missing random generator.
    ASSERT_EQ(theirs.step, Step::Done) << Describe(theirs);

    // Changes the default context for this thread only and returns the one it replaces. The
    // provider's operations run between here and the call that puts it back.
    OSSL_LIB_CTX* const previous = OSSL_LIB_CTX_set0_default(noRandom.get());
    const Runner mine(ours_, row);
    const Outcome produced = mine.Run(row.producer, row.settings, input);
    const std::vector<Setting>& consumerSettings = row.consumerSettings.value_or(row.settings);
    // The private-key half for the encryption rows: the provider decrypts what the default
    // provider encrypted, and blinding needs random numbers. For the signature rows the private
    // key was used by the producer above.
    const Outcome consumed = mine.Run(row.consumer, consumerSettings, theirs.output, input);
    // Put back before the first ASSERT below: an ASSERT that fails returns from the test, and
    // later tests on this thread would then run with a default context without algorithms.
    OSSL_LIB_CTX_set0_default(previous);

    ASSERT_EQ(produced.step, Step::Done) << Describe(produced);
    EXPECT_EQ(consumed.step, Step::Done) << Describe(consumed);
    // Here the right answer is known without a reference: decryption has to give back the input,
    // the leading zero byte of the raw block included.
    if (row.producer == Op::Encrypt) {
      EXPECT_EQ(consumed.output, input);
    }
    // The other direction, with the default provider taking what the provider produced without a
    // default random generator. Padding or a salt that was malformed would be refused here.
    const Outcome checked = Runner(reference_, row).Run(row.consumer, consumerSettings, produced.output, input);
    EXPECT_EQ(checked.step, Step::Done) << Describe(checked);
    if (row.producer == Op::Encrypt) {
      EXPECT_EQ(checked.output, input);
    }
  }
  // Unloaded while noRandom still exists; the context itself is released at the end of the test.
  OSSL_PROVIDER_unload(nullProvider);
}

// Each test of the suite runs twice, first with the board and then without a driver.
INSTANTIATE_TEST_SUITE_P(Drivers, ProviderConformanceTest, ::testing::Values(Driver::Boards, Driver::Gone),
                         [](const ::testing::TestParamInfo<Driver>& driver) {
                           // These become part of the test names, where GoogleTest wants them
                           // unique and made of letters, digits and underscores; that is why the
                           // wording of PrintTo, which has spaces, is not used.
                           return driver.param == Driver::Boards ? "WithTheBoard" : "WithoutADriver";
                         });

}  // namespace
}  // namespace hx::provider::testing
