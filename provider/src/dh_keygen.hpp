#pragma once
// Diffie-Hellman key and parameter generation. The settings go to a generation of
// OpenSSL's default provider as they come (which takes or refuses them as it always
// does), and are kept to be given again. Domain parameters are the default provider's
// (a named group, a template's, or generated); a key pair on them is made by OpenSSL's
// own key generation with the board method (offload_dh_method.hpp): OpenSSL draws the
// private value, the board computes the public one.
#include <openssl/core.h>
#include <openssl/types.h>

#include <vector>

#include "dh_key.hpp"
#include "hx/platform/openssl_handles.hpp"

namespace hx::provider {

class DhKeyGeneration {
 public:
  // Null, with OpenSSL's error raised, when the default provider refuses the start.
  static DhKeyGeneration* New(OSSL_LIB_CTX* libctx, int selection, const OSSL_PARAM params[]);

  bool SetParams(const OSSL_PARAM params[]);
  // Generation from the domain parameters of `templ`.
  bool SetTemplate(const DhKey& templ);

  // A new key with one reference; null, with an error raised, on failure.
  DhKey* Generate() const;

 private:
  DhKeyGeneration(OSSL_LIB_CTX* libctx, int selection) : libctx_(libctx), selection_(selection) {}
  bool wantsKeyPair() const;
  // A generation of the default provider of `operation`'s kind, with the settings so
  // far, from `templ` when not null.
  platform::PkeyCtxPtr DefaultGeneration(bool keyPair, EVP_PKEY* templ) const;
  // The domain parameters a key pair is made on; null when they are not a named
  // group's or a template's (the default provider then generates the whole key).
  platform::PkeyPtr DomainParameters() const;
  DhKey* GenerateKeyPair(EVP_PKEY* domain) const;

  OSSL_LIB_CTX* libctx_;
  int selection_;
  platform::PkeyCtxPtr settingsCheck_;  // the default provider's, taking each setting first
  std::vector<platform::WipedParamsPtr> settings_;
  platform::PkeyPtr template_;
};

}  // namespace hx::provider
