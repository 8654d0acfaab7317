#pragma once
// The provider's algorithms: RSA key management, signatures and asymmetric ciphers,
// and Diffie-Hellman key management and key exchange, under OpenSSL's own names so
// that keys and operations pair with the default provider's.
#include <openssl/core.h>

namespace hx::provider {

inline constexpr const char* kProviderName = "helixor";
inline constexpr const char* kRsaNames = "RSA:rsaEncryption:1.2.840.113549.1.1.1";
inline constexpr const char* kDhNames = "DH:dhKeyAgreement:1.2.840.113549.1.3.1";
// Every algorithm carries it; "?provider=helixor" prefers them where both providers offer one.
inline constexpr const char* kProviderProperties = "provider=helixor";

// One entry of a dispatch table.
template <typename Function>
OSSL_DISPATCH Entry(int id, Function* function) noexcept {
  return {id, reinterpret_cast<void (*)()>(function)};
}

extern const OSSL_DISPATCH kRsaKeyManagementFunctions[];
extern const OSSL_DISPATCH kRsaSignatureFunctions[];
extern const OSSL_DISPATCH kRsaAsymCipherFunctions[];
// Diffie-Hellman (dh_keymgmt.cpp, dh_exchange.cpp).
extern const OSSL_DISPATCH kDhKeyManagementFunctions[];
extern const OSSL_DISPATCH kDhKeyExchangeFunctions[];

}  // namespace hx::provider
