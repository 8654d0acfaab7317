// Padding parameters by number or by name, and the digests they name.
#include "rsa_padding_params.hpp"

#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/obj_mac.h>
#include <openssl/proverr.h>
#include <openssl/rsa.h>

#include <array>
#include <charconv>
#include <cstring>
#include <string>
#include <string_view>

namespace hx::provider {

using platform::MdPtr;

namespace {

// Translates RSA padding modes and PSS salt lengths between OpenSSL's numbers and the names used
// in parameters, and fetches the digests that parameters name. Two constant tables of value and
// name pairs drive the shared readers and writers, which follow the parameter's own type: text is
// looked up by name, other types are handled as integers. Unreadable values come back as an empty
// optional or a null digest for the caller to act on.
struct Named {
  int value;
  const char* name;
};

// A mode missing here can still be given as an integer. RSA_PKCS1_WITH_TLS_PADDING is one: it has
// no name to read, and SetPadMode writes it into a text parameter as decimal digits.
constexpr std::array<Named, 5> kPadModes = {{{RSA_PKCS1_PADDING, OSSL_PKEY_RSA_PAD_MODE_PKCSV15},
                                             {RSA_NO_PADDING, OSSL_PKEY_RSA_PAD_MODE_NONE},
                                             {RSA_PKCS1_OAEP_PADDING, OSSL_PKEY_RSA_PAD_MODE_OAEP},
                                             {RSA_X931_PADDING, OSSL_PKEY_RSA_PAD_MODE_X931},
                                             {RSA_PKCS1_PSS_PADDING, OSSL_PKEY_RSA_PAD_MODE_PSS}}};

constexpr std::array<Named, 3> kSaltLengths = {{{RSA_PSS_SALTLEN_DIGEST, OSSL_PKEY_RSA_PSS_SALT_LEN_DIGEST},
                                                {RSA_PSS_SALTLEN_AUTO, OSSL_PKEY_RSA_PSS_SALT_LEN_AUTO},
                                                {RSA_PSS_SALTLEN_MAX, OSSL_PKEY_RSA_PSS_SALT_LEN_MAX}}};

template <std::size_t N>
std::optional<int> ValueOf(const std::array<Named, N>& table, std::string_view name) {
  for (const Named& entry : table) {
    if (name == entry.name) return entry.value;
  }
  return std::nullopt;
}

template <std::size_t N>
const char* NameOf(const std::array<Named, N>& table, int value) {
  for (const Named& entry : table) {
    if (entry.value == value) return entry.name;
  }
  return nullptr;
}

std::optional<int> IntegerFrom(const OSSL_PARAM& param) {
  int value = 0;
  if (OSSL_PARAM_get_int(&param, &value) != 1) return std::nullopt;
  return value;
}

// The view points into the parameter's own data and must not outlive it.
std::optional<std::string_view> TextFrom(const OSSL_PARAM& param) {
  const char* text = nullptr;
  if (OSSL_PARAM_get_utf8_string_ptr(&param, &text) != 1 || text == nullptr) return std::nullopt;
  return std::string_view(text);
}

// A number given as text, or a named value.
template <std::size_t N>
std::optional<int> NumberOrName(const OSSL_PARAM& param, const std::array<Named, N>& table) {
  if (param.data_type != OSSL_PARAM_UTF8_STRING) return IntegerFrom(param);
  const std::optional<std::string_view> text = TextFrom(param);
  if (!text) return std::nullopt;
  // Names are tried before digits, so a salt length may be one of the special names or a plain
  // number.
  if (auto named = ValueOf(table, *text)) return named;
  int value = 0;
  const auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), value);
  // The whole text must be a number: "32" gives 32, while "32x", an empty text or a value too
  // large for int gives nothing.
  if (error != std::errc() || end != text->data() + text->size()) return std::nullopt;
  return value;
}

template <std::size_t N>
bool SetNumberOrName(OSSL_PARAM& param, int value, const std::array<Named, N>& table) {
  if (param.data_type != OSSL_PARAM_UTF8_STRING) return OSSL_PARAM_set_int(&param, value) == 1;
  if (const char* name = NameOf(table, value)) return OSSL_PARAM_set_utf8_string(&param, name) == 1;
  // A salt length of 32 has no name and becomes the text "32". OpenSSL copies it into the
  // parameter's buffer, so the temporary string may end with this statement.
  return OSSL_PARAM_set_utf8_string(&param, std::to_string(value).c_str()) == 1;
}

}  // namespace

std::optional<int> PadModeFrom(const OSSL_PARAM& param) {
  if (param.data_type != OSSL_PARAM_UTF8_STRING) return IntegerFrom(param);
  const std::optional<std::string_view> text = TextFrom(param);
  // Unlike a salt length, a mode given as text must be a known name; digits in text form are
  // refused.
  return text ? ValueOf(kPadModes, *text) : std::nullopt;
}

bool SetPadMode(OSSL_PARAM& param, int mode) { return SetNumberOrName(param, mode, kPadModes); }

std::optional<int> SaltLengthFrom(const OSSL_PARAM& param) { return NumberOrName(param, kSaltLengths); }

bool SetSaltLength(OSSL_PARAM& param, int saltLength) { return SetNumberOrName(param, saltLength, kSaltLengths); }

MdPtr FetchDigest(OSSL_LIB_CTX* libctx, const char* name, const char* properties) {
  MdPtr md(name != nullptr ? EVP_MD_fetch(libctx, name, properties) : nullptr);
  // The requested name goes into the error, with "(none)" in place of a null one.
  if (!md) {
    ERR_raise_data(ERR_LIB_PROV, PROV_R_INVALID_DIGEST, "%s", name != nullptr ? name : "(none)");
    return nullptr;
  }
  return md;
}

MdPtr FetchDigest(OSSL_LIB_CTX* libctx, const OSSL_PARAM& name, const OSSL_PARAM* properties,
                  const char* defaultProperties) {
  const std::optional<std::string_view> text = TextFrom(name);
  const std::optional<std::string_view> props = properties != nullptr ? TextFrom(*properties) : std::nullopt;
  // Properties that are present but not readable as text are an error; the default properties
  // apply only when the parameter is absent.
  if (!text || (properties != nullptr && !props)) {
    ERR_raise(ERR_LIB_PROV, PROV_R_INVALID_DIGEST);
    return nullptr;
  }
  // Both views point at the parameters' NUL-terminated strings.
  return FetchDigest(libctx, text->data(), props ? props->data() : defaultProperties);
}

MdPtr SignatureDigest(MdPtr md) {
  // Those of OpenSSL's default provider: the SHA-1, SHA-2 and SHA-3 families, and the
  // older ones that have a DigestInfo encoding.
  static constexpr int kSignatureDigests[] = {NID_sha1,       NID_sha224,     NID_sha256,   NID_sha384,   NID_sha512,
                                              NID_sha512_224, NID_sha512_256, NID_sha3_224, NID_sha3_256, NID_sha3_384,
                                              NID_sha3_512,   NID_md5,        NID_md5_sha1, NID_md2,      NID_md4,
                                              NID_mdc2,       NID_ripemd160};
  // Null passes through without a second error, so a fetch can be handed straight to this
  // function.
  if (!md) return nullptr;
  const int nid = EVP_MD_get_type(md.get());
  for (const int allowed : kSignatureDigests) {
    // Ownership moves back to the caller on a match; otherwise md releases the digest on return. A
    // digest with no number known to OpenSSL matches nothing in the list.
    if (nid == allowed) return md;
  }
  ERR_raise_data(ERR_LIB_PROV, PROV_R_DIGEST_NOT_ALLOWED, "digest=%s", EVP_MD_get0_name(md.get()));
  return nullptr;
}

MdPtr SharedDigest(const MdPtr& md) {
  // The extra reference must be taken before the second pointer is made, because each of the two
  // gives one up when it ends. A null md yields null.
  if (md && EVP_MD_up_ref(md.get()) != 1) return nullptr;
  return MdPtr(md.get());
}

}  // namespace hx::provider
