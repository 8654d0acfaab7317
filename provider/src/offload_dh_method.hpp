#pragma once
// OpenSSL's own Diffie-Hellman code (DH_generate_key, DH_compute_key: the private
// value drawn from the key's library context, the checks, the padding) with its
// modular exponentiation offered to the process's offload binding first: g^x mod p of
// a key generation as one Diffie-Hellman generate request with OpenSSL's x, y^x mod p
// of an agreement as one agree request. When the binding declines (no board, switch
// off, breaker open, a modulus over 4096 bits, an answer outside 1 < v < p - 1),
// OpenSSL's default method computes the value in the same call.
#include <openssl/types.h>

namespace hx::provider {

// Built once and kept until the process ends; null when memory runs out.
const DH_METHOD* BoardDhMethod();

}  // namespace hx::provider
