// Diffie-Hellman key management: the key data is a DhKey, whose numbers OpenSSL's
// default provider keeps; generation is dh_keygen.hpp's. Keys of the default provider
// (from files, or libssl's peer keys) reach this key management by OpenSSL's export
// and import when this provider's key exchange is used with them.
#include <openssl/core_dispatch.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>

#include <memory>

#include "algorithms.hpp"
#include "dh_key.hpp"
#include "dh_keygen.hpp"
#include "entry_guard.hpp"
#include "provider_context.hpp"

namespace hx::provider {

using platform::WipedParamsPtr;

namespace {

// OpenSSL hands back the same untyped pointer that KeyNew, Gen or Dup returned, so these must
// return exactly a DhKey pointer for the cast to hold.
DhKey* Key(void* keydata) { return static_cast<DhKey*>(keydata); }
const DhKey* Key(const void* keydata) { return static_cast<const DhKey*>(keydata); }
OSSL_LIB_CTX* LibCtx(void* provctx) { return static_cast<ProviderContext*>(provctx)->libctx(); }

// A table of the default provider's Diffie-Hellman key management; its tables are
// its own static data and outlive the fetched handle.
template <typename Table>
const OSSL_PARAM* DefaultTable(void* provctx, Table table) {
  EVP_KEYMGMT* keymgmt = EVP_KEYMGMT_fetch(LibCtx(provctx), "DH", kDefaultProviderQuery);
  if (keymgmt == nullptr) return nullptr;
  // `table` is one of OpenSSL's EVP_KEYMGMT functions that list parameters, which lets one fetch
  // serve three entry points. It needs the handle, so it is called before the handle is freed.
  const OSSL_PARAM* found = table(keymgmt);
  EVP_KEYMGMT_free(keymgmt);
  return found;
}

// This needs no Guarded, as DhKey::New turns its own exceptions into null. The key's first
// reference belongs to OpenSSL until KeyFree.
void* KeyNew(void* provctx) { return DhKey::New(LibCtx(provctx)); }

void KeyFree(void* keydata) {
  // The key is released rather than deleted, because operation contexts may still hold references
  // to it through KeyRef.
  if (keydata != nullptr) Key(keydata)->Unref();
}

void* GenInit(void* provctx, int selection, const OSSL_PARAM params[]) {
  // The result type is spelled out because nullptr alone would make Guarded deduce the type of
  // nullptr. Settings in `params` are kept as if GenSetParams had brought them, and a null array
  // is accepted.
  return Guarded<void*>(nullptr, [&] { return DhKeyGeneration::New(LibCtx(provctx), selection, params); });
}

int GenSetTemplate(void* genctx, void* templ) {
  // The generation takes its own reference to the template's numbers, so OpenSSL may free the
  // template key before Gen runs.
  return Guarded(
      0, [&] { return templ != nullptr && static_cast<DhKeyGeneration*>(genctx)->SetTemplate(*Key(templ)) ? 1 : 0; });
}

int GenSetParams(void* genctx, const OSSL_PARAM params[]) {
  return Guarded(0, [&] { return static_cast<DhKeyGeneration*>(genctx)->SetParams(params) ? 1 : 0; });
}

// The generation context is ignored: the list is the same for each generation.
const OSSL_PARAM* GenSettableParams(void*, void* provctx) {
  return DefaultTable(provctx, EVP_KEYMGMT_gen_settable_params);
}

// The progress callback is not used. Generating leaves the generation context as it was, so
// GenCleanup must still delete it, and the new key's one reference passes to OpenSSL.
void* Gen(void* genctx, OSSL_CALLBACK*, void*) {
  return Guarded<void*>(nullptr, [&] { return static_cast<DhKeyGeneration*>(genctx)->Generate(); });
}

void GenCleanup(void* genctx) { delete static_cast<DhKeyGeneration*>(genctx); }

int GetParams(void* keydata, OSSL_PARAM params[]) {
  return Guarded(0, [&] { return Key(keydata)->GetParams(params) ? 1 : 0; });
}

const OSSL_PARAM* GettableParams(void* provctx) { return DefaultTable(provctx, EVP_KEYMGMT_gettable_params); }

int SetParams(void* keydata, const OSSL_PARAM params[]) {
  return Guarded(0, [&] { return Key(keydata)->SetParams(params) ? 1 : 0; });
}

const OSSL_PARAM* SettableParams(void* provctx) { return DefaultTable(provctx, EVP_KEYMGMT_settable_params); }

// A null key has nothing, even for a selection that DhKey::Has would answer with true.
int Has(const void* keydata, int selection) { return keydata != nullptr && Key(keydata)->Has(selection) ? 1 : 0; }

int Match(const void* keydata1, const void* keydata2, int selection) {
  return Guarded(0, [&] { return Key(keydata1)->Matches(*Key(keydata2), selection) ? 1 : 0; });
}

int Validate(const void* keydata, int selection, int checkType) {
  return Guarded(0, [&] { return Key(keydata)->Validate(selection, checkType) ? 1 : 0; });
}

int Import(void* keydata, int selection, const OSSL_PARAM params[]) {
  // `keydata` must still be empty, as KeyNew leaves it; DhKey::Import refuses a key that has
  // numbers.
  return Guarded(0, [&] { return Key(keydata)->Import(selection, params) ? 1 : 0; });
}

int Export(void* keydata, int selection, OSSL_CALLBACK* callback, void* callbackArg) {
  return Guarded(0, [&] { return Key(keydata)->Export(selection, callback, callbackArg) ? 1 : 0; });
}

// The numbers Import and Export take, as the default provider names them.
#define HX_DH_PARAMETER_TYPES                                                                                     \
  OSSL_PARAM_BN(OSSL_PKEY_PARAM_FFC_P, nullptr, 0), OSSL_PARAM_BN(OSSL_PKEY_PARAM_FFC_Q, nullptr, 0),             \
      OSSL_PARAM_BN(OSSL_PKEY_PARAM_FFC_G, nullptr, 0), OSSL_PARAM_BN(OSSL_PKEY_PARAM_FFC_COFACTOR, nullptr, 0),  \
      OSSL_PARAM_int(OSSL_PKEY_PARAM_FFC_GINDEX, nullptr), OSSL_PARAM_int(OSSL_PKEY_PARAM_FFC_PCOUNTER, nullptr), \
      OSSL_PARAM_int(OSSL_PKEY_PARAM_FFC_H, nullptr), OSSL_PARAM_int(OSSL_PKEY_PARAM_DH_PRIV_LEN, nullptr),       \
      OSSL_PARAM_octet_string(OSSL_PKEY_PARAM_FFC_SEED, nullptr, 0),                                              \
      OSSL_PARAM_utf8_string(OSSL_PKEY_PARAM_GROUP_NAME, nullptr, 0)
// The entries carry a name and a type with null data, since they describe parameters and hold no
// values. The two lists are macros so that the combined table can be built from both.
#define HX_DH_KEY_TYPES \
  OSSL_PARAM_BN(OSSL_PKEY_PARAM_PUB_KEY, nullptr, 0), OSSL_PARAM_BN(OSSL_PKEY_PARAM_PRIV_KEY, nullptr, 0)

// Serves import and export alike, so the two describe the same numbers. A selection of the public
// key alone gets the key table, one that adds domain parameters gets the combined table, and one
// with neither gets null. The tables are static because OpenSSL reads them after the return.
const OSSL_PARAM* NumberTypes(int selection) {
  static const OSSL_PARAM kParameters[] = {HX_DH_PARAMETER_TYPES, OSSL_PARAM_END};
  static const OSSL_PARAM kKeys[] = {HX_DH_KEY_TYPES, OSSL_PARAM_END};
  static const OSSL_PARAM kAll[] = {HX_DH_PARAMETER_TYPES, HX_DH_KEY_TYPES, OSSL_PARAM_END};
  const bool parameters = (selection & OSSL_KEYMGMT_SELECT_ALL_PARAMETERS) != 0;
  const bool keys = (selection & OSSL_KEYMGMT_SELECT_KEYPAIR) != 0;
  if (parameters && keys) return kAll;
  if (parameters) return kParameters;
  return keys ? kKeys : nullptr;
}

// Copies by writing the numbers out and importing them into a new key, so the two keys share
// nothing that can change. The DH object is not carried over; the copy makes its own when it first
// computes.
void* Dup(const void* keydata, int selection) {
  return Guarded<void*>(nullptr, [&]() -> void* {
    const DhKey* from = Key(keydata);
    DhKey* copy = DhKey::New(from->libctx());
    // An empty source gives an empty copy, which is a success; a null `copy` goes back as the
    // failure.
    if (copy == nullptr || from->empty()) return copy;
    const WipedParamsPtr params = from->ToParams(selection);
    // The parameter bits match those ToParams adds. They also matter to Import's own check: a
    // selection of 0 would be refused as it stands, but with these bits it copies the domain
    // parameters.
    if (params && copy->Import(selection | OSSL_KEYMGMT_SELECT_ALL_PARAMETERS, params.get())) return copy;
    // This drops the only reference and so deletes the copy; the destructor is private, which
    // rules out a plain delete.
    copy->Unref();
    return nullptr;
  });
}

}  // namespace

// OpenSSL calls each function through the type that belongs to its number, so a signature here
// must agree with the one in core_dispatch.h. It reads the table up to the entry with number 0,
// which has to stay last.
const OSSL_DISPATCH kDhKeyManagementFunctions[] = {Entry(OSSL_FUNC_KEYMGMT_NEW, KeyNew),
                                                   Entry(OSSL_FUNC_KEYMGMT_FREE, KeyFree),
                                                   Entry(OSSL_FUNC_KEYMGMT_GEN_INIT, GenInit),
                                                   Entry(OSSL_FUNC_KEYMGMT_GEN_SET_TEMPLATE, GenSetTemplate),
                                                   Entry(OSSL_FUNC_KEYMGMT_GEN_SET_PARAMS, GenSetParams),
                                                   Entry(OSSL_FUNC_KEYMGMT_GEN_SETTABLE_PARAMS, GenSettableParams),
                                                   Entry(OSSL_FUNC_KEYMGMT_GEN, Gen),
                                                   Entry(OSSL_FUNC_KEYMGMT_GEN_CLEANUP, GenCleanup),
                                                   Entry(OSSL_FUNC_KEYMGMT_GET_PARAMS, GetParams),
                                                   Entry(OSSL_FUNC_KEYMGMT_GETTABLE_PARAMS, GettableParams),
                                                   Entry(OSSL_FUNC_KEYMGMT_SET_PARAMS, SetParams),
                                                   Entry(OSSL_FUNC_KEYMGMT_SETTABLE_PARAMS, SettableParams),
                                                   Entry(OSSL_FUNC_KEYMGMT_HAS, Has),
                                                   Entry(OSSL_FUNC_KEYMGMT_MATCH, Match),
                                                   Entry(OSSL_FUNC_KEYMGMT_VALIDATE, Validate),
                                                   Entry(OSSL_FUNC_KEYMGMT_IMPORT, Import),
                                                   Entry(OSSL_FUNC_KEYMGMT_IMPORT_TYPES, NumberTypes),
                                                   Entry(OSSL_FUNC_KEYMGMT_EXPORT, Export),
                                                   Entry(OSSL_FUNC_KEYMGMT_EXPORT_TYPES, NumberTypes),
                                                   Entry(OSSL_FUNC_KEYMGMT_DUP, Dup),
                                                   {0, nullptr}};

}  // namespace hx::provider
