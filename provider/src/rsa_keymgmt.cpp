// RSA key management: the key data is an RsaKey; generation is the default
// provider's (rsa_keygen.hpp). Keys read from files are decoded by the default
// provider and reach this key management by OpenSSL's export and import when one
// of this provider's operations is used with them.
#include <openssl/core_dispatch.h>

#include <memory>

#include "algorithms.hpp"
#include "entry_guard.hpp"
#include "provider_context.hpp"
#include "rsa_key.hpp"
#include "rsa_keygen.hpp"

namespace hx::provider {

using platform::WipedParamsPtr;

namespace {

// Adapts OpenSSL's C key management calls to RsaKey and RsaKeyGeneration, which travel through
// OpenSSL as untyped pointers. A key starts empty from KeyNew, is filled by Import and ends with
// KeyFree; a generation runs from GenInit through GenSetParams and Gen to GenCleanup. Work that
// may fail runs in Guarded, which is handed the value that tells OpenSSL of failure: 0 or null.
RsaKey* Key(void* keydata) { return static_cast<RsaKey*>(keydata); }
const RsaKey* Key(const void* keydata) { return static_cast<const RsaKey*>(keydata); }

void* KeyNew(void* provctx) { return RsaKey::New(static_cast<ProviderContext*>(provctx)->libctx()); }

// Drops one reference and does not delete, because operation contexts may still share the key.
void KeyFree(void* keydata) {
  if (keydata != nullptr) Key(keydata)->Unref();
}

void* GenInit(void* provctx, int selection, const OSSL_PARAM params[]) {
  return Guarded<void*>(nullptr, [&]() -> void* {
    // The smart pointer frees the generation if SetParams refuses the parameters; after release,
    // OpenSSL holds it until GenCleanup deletes it.
    auto generation = std::make_unique<RsaKeyGeneration>(static_cast<ProviderContext*>(provctx)->libctx(), selection);
    if (!generation->SetParams(params)) return nullptr;
    return generation.release();
  });
}

int GenSetParams(void* genctx, const OSSL_PARAM params[]) {
  return Guarded(0, [&] { return static_cast<RsaKeyGeneration*>(genctx)->SetParams(params) ? 1 : 0; });
}

const OSSL_PARAM* GenSettableParams(void*, void*) { return RsaKeyGeneration::SettableParams(); }

void* Gen(void* genctx, OSSL_CALLBACK*, void*) {
  // The generation stays with the caller and is not changed, so each call makes a separate key
  // from the same settings. The progress callback is not used.
  return Guarded<void*>(nullptr, [&] { return static_cast<RsaKeyGeneration*>(genctx)->Generate(); });
}

void GenCleanup(void* genctx) { delete static_cast<RsaKeyGeneration*>(genctx); }

int GetParams(void* keydata, OSSL_PARAM params[]) {
  return Guarded(0, [&] { return Key(keydata)->GetParams(params) ? 1 : 0; });
}

const OSSL_PARAM* GettableParams(void*) { return RsaKey::GettableParams(); }

// A null key counts as having nothing; most other entries dereference keydata and need a real key.
int Has(const void* keydata, int selection) { return keydata != nullptr && Key(keydata)->Has(selection) ? 1 : 0; }

int Match(const void* keydata1, const void* keydata2, int selection) {
  return Guarded(0, [&] { return Key(keydata1)->Matches(*Key(keydata2), selection) ? 1 : 0; });
}

int Import(void* keydata, int selection, const OSSL_PARAM params[]) {
  return Guarded(0, [&] { return Key(keydata)->Import(selection, params) ? 1 : 0; });
}

int Export(void* keydata, int selection, OSSL_CALLBACK* callback, void* callbackArg) {
  return Guarded(0, [&] {
    // The parameters live only until this lambda returns, so the callback has to copy what it
    // wants to keep. If they can't be built, the callback is not called.
    const WipedParamsPtr params = Key(keydata)->ToParams(selection);
    return params && callback(params.get(), callbackArg) == 1 ? 1 : 0;
  });
}

const OSSL_PARAM* NumberTypes(int selection) { return RsaKey::NumberTypes(selection); }

// One name serves for each operation id: signatures and encryption with these keys are both looked
// up as "RSA".
const char* QueryOperationName(int) { return "RSA"; }

// Copies by exporting into a new key, since an RsaKey can be filled only once. The selection
// limits the copy: with the public half alone, a private key yields a public-only duplicate, and
// with neither half the result is an empty key.
void* Dup(const void* keydata, int selection) {
  return Guarded<void*>(nullptr, [&]() -> void* {
    RsaKey* copy = RsaKey::New(Key(keydata)->libctx());
    if (copy == nullptr || (selection & OSSL_KEYMGMT_SELECT_KEYPAIR) == 0) return copy;
    const WipedParamsPtr params = Key(keydata)->ToParams(selection);
    if (params && copy->Import(selection, params.get())) return copy;
    copy->Unref();
    return nullptr;
  });
}

}  // namespace

// Import and export share NumberTypes because both handle the same numbers for a selection. The
// zero entry ends the table, which OpenSSL reads without a length.
const OSSL_DISPATCH kRsaKeyManagementFunctions[] = {Entry(OSSL_FUNC_KEYMGMT_NEW, KeyNew),
                                                    Entry(OSSL_FUNC_KEYMGMT_FREE, KeyFree),
                                                    Entry(OSSL_FUNC_KEYMGMT_GEN_INIT, GenInit),
                                                    Entry(OSSL_FUNC_KEYMGMT_GEN_SET_PARAMS, GenSetParams),
                                                    Entry(OSSL_FUNC_KEYMGMT_GEN_SETTABLE_PARAMS, GenSettableParams),
                                                    Entry(OSSL_FUNC_KEYMGMT_GEN, Gen),
                                                    Entry(OSSL_FUNC_KEYMGMT_GEN_CLEANUP, GenCleanup),
                                                    Entry(OSSL_FUNC_KEYMGMT_GET_PARAMS, GetParams),
                                                    Entry(OSSL_FUNC_KEYMGMT_GETTABLE_PARAMS, GettableParams),
                                                    Entry(OSSL_FUNC_KEYMGMT_HAS, Has),
                                                    Entry(OSSL_FUNC_KEYMGMT_MATCH, Match),
                                                    Entry(OSSL_FUNC_KEYMGMT_IMPORT, Import),
                                                    Entry(OSSL_FUNC_KEYMGMT_IMPORT_TYPES, NumberTypes),
                                                    Entry(OSSL_FUNC_KEYMGMT_EXPORT, Export),
                                                    Entry(OSSL_FUNC_KEYMGMT_EXPORT_TYPES, NumberTypes),
                                                    Entry(OSSL_FUNC_KEYMGMT_QUERY_OPERATION_NAME, QueryOperationName),
                                                    Entry(OSSL_FUNC_KEYMGMT_DUP, Dup),
                                                    {0, nullptr}};

}  // namespace hx::provider
