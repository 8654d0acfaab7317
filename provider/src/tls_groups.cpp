// The finite-field TLS groups, with the facts libssl needs: IANA code point, the
// security bits of RFC 7919, TLS 1.3 and later only, no DTLS.
#include "tls_groups.hpp"

#include <openssl/core_names.h>
#include <openssl/params.h>
#include <openssl/prov_ssl.h>

namespace hx::provider {

namespace {

// The defaults state what the groups share. For libssl a maximum of 0 means no upper version
// limit, and -1 means the group is not for DTLS at all.
struct GroupFacts {
  unsigned int id = 0;
  unsigned int securityBits = 0;
  int minTls = TLS1_3_VERSION;
  int maxTls = 0;
  int minDtls = -1;
  int maxDtls = -1;
  int isKem = 0;
};

// Only the code point and security bits are given; the other members keep their defaults. These
// objects must have static lifetime, because the parameter tables hold their addresses.
const GroupFacts kFfdhe2048{0x0100, 112}, kFfdhe3072{0x0101, 128}, kFfdhe4096{0x0102, 128}, kFfdhe6144{0x0103, 128},
    kFfdhe8192{0x0104, 192};

// The numbers are passed by address, so `facts` has to be a named object, not a temporary. The
// casts are needed because OSSL_PARAM has a non-const data pointer even for values that are only
// read.
#define HX_TLS_GROUP(name, facts)                                                                                   \
  {                                                                                                                 \
    OSSL_PARAM_utf8_string(OSSL_CAPABILITY_TLS_GROUP_NAME, const_cast<char*>(name), sizeof(name)),                  \
        OSSL_PARAM_utf8_string(OSSL_CAPABILITY_TLS_GROUP_NAME_INTERNAL, const_cast<char*>(name), sizeof(name)),     \
        OSSL_PARAM_utf8_string(OSSL_CAPABILITY_TLS_GROUP_ALG, const_cast<char*>("DH"), sizeof("DH")),               \
        OSSL_PARAM_uint(OSSL_CAPABILITY_TLS_GROUP_ID, const_cast<unsigned int*>(&(facts).id)),                      \
        OSSL_PARAM_uint(OSSL_CAPABILITY_TLS_GROUP_SECURITY_BITS, const_cast<unsigned int*>(&(facts).securityBits)), \
        OSSL_PARAM_int(OSSL_CAPABILITY_TLS_GROUP_MIN_TLS, const_cast<int*>(&(facts).minTls)),                       \
        OSSL_PARAM_int(OSSL_CAPABILITY_TLS_GROUP_MAX_TLS, const_cast<int*>(&(facts).maxTls)),                       \
        OSSL_PARAM_int(OSSL_CAPABILITY_TLS_GROUP_MIN_DTLS, const_cast<int*>(&(facts).minDtls)),                     \
        OSSL_PARAM_int(OSSL_CAPABILITY_TLS_GROUP_MAX_DTLS, const_cast<int*>(&(facts).maxDtls)),                     \
        OSSL_PARAM_int(OSSL_CAPABILITY_TLS_GROUP_IS_KEM, const_cast<int*>(&(facts).isKem)), OSSL_PARAM_END          \
  }

// Eleven is ten parameters and the end marker; a parameter added to the macro needs this bound
// raised.
const OSSL_PARAM kGroups[][11] = {
    HX_TLS_GROUP("ffdhe2048", kFfdhe2048), HX_TLS_GROUP("ffdhe3072", kFfdhe3072), HX_TLS_GROUP("ffdhe4096", kFfdhe4096),
    HX_TLS_GROUP("ffdhe6144", kFfdhe6144), HX_TLS_GROUP("ffdhe8192", kFfdhe8192),
};

}  // namespace

// Stops at the first refusal, so later groups are then not offered.
int TlsGroupCapability(OSSL_CALLBACK* callback, void* arg) {
  for (const OSSL_PARAM* group : kGroups) {
    if (callback(group, arg) != 1) return 0;
  }
  return 1;
}

}  // namespace hx::provider
