#pragma once
// OpenSSL's own RSA code (padding, blinding, CRT, its fault check) with the modular
// exponentiation step offered to the process's offload binding first; when that
// declines, OpenSSL's default method computes the step as usual.
//
// Two methods, because OpenSSL's RSA code also raises numbers to the public exponent
// inside a private-key operation (blinding set-up, checking its CRT result): those
// must stay in software, so public-key offload is given to objects that hold only
// the public key and never run a private operation.
#include <openssl/types.h>

#include <optional>

#include "hx/offload_binding/offload_rsa_numbers.hpp"

namespace hx::provider {

// For the object that does private-key operations: x^d mod n goes to the offload
// with the key's primes; the answer is used only when raising it to e gives x back.
// Null when memory runs out.
const RSA_METHOD* PrivateOffloadMethod();

// For an object holding only n and e: x^e mod n goes to the offload, which declines
// while its public-key switch is off.
const RSA_METHOD* PublicOffloadMethod();

// The numbers of a private-key object (two primes, d and both primes, with its CRT
// numbers when it has them) as the offload takes them; empty when the private step
// would not offer the object's exponentiations, or memory runs out.
std::optional<offload_binding::OffloadRsaNumbers> PrivateOffloadNumbers(const RSA* rsa) noexcept;

// Makes the private step take `numbers` for `rsa` instead of converting its numbers at
// every call. `numbers` (PrivateOffloadNumbers of rsa, which never changes) must live
// as long as the object; false when it cannot be attached.
bool AttachOffloadNumbers(RSA* rsa, const offload_binding::OffloadRsaNumbers& numbers) noexcept;

}  // namespace hx::provider
