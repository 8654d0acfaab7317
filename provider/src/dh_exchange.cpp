// Diffie-Hellman key exchange. Each context keeps a key exchange of OpenSSL's default
// provider on the same keys, which takes every setting and answers every question as
// it always does, and which derives whatever the board does not: a secret through a
// KDF, a call that fails (its own error is then raised), or one the board declined
// (the board method already computes that in software). The plain shared secret is
// OpenSSL's own DH_compute_key, padded or not, with the board method.
#include <openssl/core_dispatch.h>
#include <openssl/core_names.h>
#include <openssl/dh.h>
#include <openssl/err.h>
#include <openssl/evp.h>

#include <memory>
#include <string>

#include "algorithms.hpp"
#include "dh_key.hpp"
#include "entry_guard.hpp"
#include "provider_context.hpp"

namespace hx::provider {

using platform::BnPtr;
using platform::PkeyCtxPtr;

namespace {

// The longest KDF name a context reports.
constexpr std::size_t kKdfNameBytes = 64;

struct DhExchange {
  OSSL_LIB_CTX* libctx;
  DhKeyRef own;
  DhKeyRef peer;
  PkeyCtxPtr exchange;  // the default provider's, on the same keys
  unsigned int pad = 0;
  bool kdf = false;  // a KDF is set: the default provider derives

  // Notes the settings that decide the derivation, as the default provider took them.
  void Note(const OSSL_PARAM params[]) {
    const OSSL_PARAM* p = OSSL_PARAM_locate_const(params, OSSL_EXCHANGE_PARAM_PAD);
    unsigned int value = 0;
    if (p != nullptr && OSSL_PARAM_get_uint(p, &value) == 1) pad = value;
    char name[kKdfNameBytes] = {};
    OSSL_PARAM query[] = {OSSL_PARAM_utf8_string(OSSL_EXCHANGE_PARAM_KDF_TYPE, name, sizeof name), OSSL_PARAM_END};
    kdf = EVP_PKEY_CTX_get_params(exchange.get(), query) != 1 || name[0] != '\0';
  }

  // The default provider's derivation.
  int DefaultDerive(unsigned char* secret, std::size_t* secretLength, std::size_t outLength) const {
    std::size_t length = outLength;
    if (EVP_PKEY_derive(exchange.get(), secret, &length) != 1) return 0;
    *secretLength = length;
    return 1;
  }

  int Derive(unsigned char* secret, std::size_t* secretLength, std::size_t outLength) const {
    if (kdf || secret == nullptr || !own || !peer) return DefaultDerive(secret, secretLength, outLength);
    const DhKey::DhPtr dh = own->ComputingDh();
    const BnPtr peerValue = peer->PublicValue();
    if (!dh || !peerValue || outLength < static_cast<std::size_t>(DH_size(dh.get()))) {
      return DefaultDerive(secret, secretLength, outLength);
    }
    ERR_set_mark();
    const int length = pad != 0 ? DH_compute_key_padded(secret, peerValue.get(), dh.get())
                                : DH_compute_key(secret, peerValue.get(), dh.get());
    ERR_pop_to_mark();
    if (length > 0) {
      *secretLength = static_cast<std::size_t>(length);
      return 1;
    }
    OPENSSL_cleanse(secret, outLength);
    return DefaultDerive(secret, secretLength, outLength);
  }
};

DhExchange* Exchange(void* ctx) { return static_cast<DhExchange*>(ctx); }

void* NewCtx(void* provctx) {
  return Guarded<void*>(nullptr, [&] { return new DhExchange{static_cast<ProviderContext*>(provctx)->libctx()}; });
}

void FreeCtx(void* ctx) { delete Exchange(ctx); }

void* DupCtx(void* ctx) {
  return Guarded<void*>(nullptr, [&]() -> void* {
    const DhExchange* from = Exchange(ctx);
    auto copy =
        std::make_unique<DhExchange>(DhExchange{from->libctx, from->own, from->peer, nullptr, from->pad, from->kdf});
    if (from->exchange) {
      copy->exchange.reset(EVP_PKEY_CTX_dup(from->exchange.get()));
      if (!copy->exchange) return nullptr;
    }
    return copy.release();
  });
}

int Init(void* ctx, void* keydata, const OSSL_PARAM params[]) {
  return Guarded(0, [&] {
    DhExchange* exchange = Exchange(ctx);
    auto* key = static_cast<DhKey*>(keydata);
    if (key == nullptr || key->empty()) return 0;
    PkeyCtxPtr derive(EVP_PKEY_CTX_new_from_pkey(exchange->libctx, key->numbers(), kDefaultProviderQuery));
    if (!derive || EVP_PKEY_derive_init_ex(derive.get(), params) != 1) return 0;
    exchange->own = DhKeyRef(key);
    exchange->peer = DhKeyRef();
    exchange->exchange = std::move(derive);
    exchange->pad = 0;
    exchange->Note(params);
    return 1;
  });
}

int SetPeer(void* ctx, void* keydata) {
  return Guarded(0, [&] {
    DhExchange* exchange = Exchange(ctx);
    auto* key = static_cast<DhKey*>(keydata);
    if (!exchange->exchange || key == nullptr || key->empty()) return 0;
    // The peer was validated by OpenSSL before it came here.
    if (EVP_PKEY_derive_set_peer_ex(exchange->exchange.get(), key->numbers(), 0) != 1) return 0;
    exchange->peer = DhKeyRef(key);
    return 1;
  });
}

int Derive(void* ctx, unsigned char* secret, std::size_t* secretLength, std::size_t outLength) {
  return Guarded(0, [&] {
    const DhExchange* exchange = Exchange(ctx);
    if (!exchange->exchange) return 0;
    return exchange->Derive(secret, secretLength, outLength);
  });
}

int SetCtxParams(void* ctx, const OSSL_PARAM params[]) {
  return Guarded(0, [&] {
    DhExchange* exchange = Exchange(ctx);
    if (params == nullptr) return 1;
    if (!exchange->exchange || EVP_PKEY_CTX_set_params(exchange->exchange.get(), params) != 1) return 0;
    exchange->Note(params);
    return 1;
  });
}

int GetCtxParams(void* ctx, OSSL_PARAM params[]) {
  return Guarded(0, [&] {
    const DhExchange* exchange = Exchange(ctx);
    return exchange->exchange && EVP_PKEY_CTX_get_params(exchange->exchange.get(), params) == 1 ? 1 : 0;
  });
}

// A table of the default provider's Diffie-Hellman key exchange (its own static data).
template <typename Table>
const OSSL_PARAM* DefaultTable(void* provctx, Table table) {
  EVP_KEYEXCH* keyexch =
      EVP_KEYEXCH_fetch(static_cast<ProviderContext*>(provctx)->libctx(), "DH", kDefaultProviderQuery);
  if (keyexch == nullptr) return nullptr;
  const OSSL_PARAM* found = table(keyexch);
  EVP_KEYEXCH_free(keyexch);
  return found;
}

const OSSL_PARAM* SettableCtxParams(void*, void* provctx) {
  return DefaultTable(provctx, EVP_KEYEXCH_settable_ctx_params);
}

const OSSL_PARAM* GettableCtxParams(void*, void* provctx) {
  return DefaultTable(provctx, EVP_KEYEXCH_gettable_ctx_params);
}

}  // namespace

const OSSL_DISPATCH kDhKeyExchangeFunctions[] = {Entry(OSSL_FUNC_KEYEXCH_NEWCTX, NewCtx),
                                                 Entry(OSSL_FUNC_KEYEXCH_INIT, Init),
                                                 Entry(OSSL_FUNC_KEYEXCH_SET_PEER, SetPeer),
                                                 Entry(OSSL_FUNC_KEYEXCH_DERIVE, Derive),
                                                 Entry(OSSL_FUNC_KEYEXCH_FREECTX, FreeCtx),
                                                 Entry(OSSL_FUNC_KEYEXCH_DUPCTX, DupCtx),
                                                 Entry(OSSL_FUNC_KEYEXCH_SET_CTX_PARAMS, SetCtxParams),
                                                 Entry(OSSL_FUNC_KEYEXCH_SETTABLE_CTX_PARAMS, SettableCtxParams),
                                                 Entry(OSSL_FUNC_KEYEXCH_GET_CTX_PARAMS, GetCtxParams),
                                                 Entry(OSSL_FUNC_KEYEXCH_GETTABLE_CTX_PARAMS, GettableCtxParams),
                                                 {0, nullptr}};

}  // namespace hx::provider
