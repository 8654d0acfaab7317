#pragma once
// Modular exponentiation shared by the key and math engines.
#include <openssl/bn.h>

#include <optional>

#include "hx/engines/bytes.hpp"

namespace hx::engines::detail {

// The longest exponent taken as a public one when the request does not say which
// it is. RSA public exponents are short (65537 nearly always; OpenSSL itself refuses
// ones above OPENSSL_RSA_MAX_PUBEXP_BITS, 64, for moduli above 3072 bits), while a
// private exponent is about as long as its modulus: one of 64 bits or fewer gives its
// key away whatever the timing (Wiener's attack needs only d < n^(1/4)). On the
// constant-time path an RSA-2048 public operation takes several times as long as
// OpenSSL's own, so these exponents take the ordinary one.
inline constexpr int kPublicExponentMaxBits = 64;

// What an exponentiation knows of its exponent.
enum class Exponent {
  kPublic,             // public (a DSA verification's u1, u2): the ordinary path
  kSecret,             // private (RSA d, DH x, DSA k): the constant-time path
  kSecretUnlessShort,  // either (a key or math request's): public when it has at most
                       // kPublicExponentMaxBits bits, private otherwise
};

// r = base^exponent mod modulus (modulus > 0, any base). A private exponent takes
// OpenSSL's constant-time path for an odd modulus; even moduli (which that path
// cannot serve) and public exponents take the ordinary one. `mont`, when given, is
// the modulus's prepared context of Montgomery's method (prepared_modulus.hpp).
bool ModExpInto(BIGNUM* r, const BIGNUM* base, const BIGNUM* exponent, const BIGNUM* modulus, BN_CTX* ctx,
                Exponent kind, BN_MONT_CTX* mont = nullptr);

// The same on little-endian byte strings, the modulus prepared once per thread;
// nullopt when the modulus is not above 1 or memory runs out.
std::optional<Bytes> ModExpBytes(ByteView base, ByteView exponent, ByteView modulus, Exponent kind) noexcept;

// True when the number is > 1.
bool GreaterThanOne(const BIGNUM* number);

}  // namespace hx::engines::detail
