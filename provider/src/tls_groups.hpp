#pragma once
// The TLS groups this provider's key management serves: the finite-field groups of
// RFC 7919, offered to libssl as the "TLS-GROUP" capability. libssl uses a group
// only from the provider whose key management it fetches for it, so with the
// provider's algorithms preferred these must be the provider's own.
#include <openssl/core.h>

namespace hx::provider {

// Calls `callback` with each group's parameters; 0 when it refuses one.
int TlsGroupCapability(OSSL_CALLBACK* callback, void* arg);

}  // namespace hx::provider
