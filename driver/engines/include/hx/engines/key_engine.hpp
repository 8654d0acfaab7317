#pragma once
// The key engine: RSA modular exponentiation (plain and CRT), Diffie-Hellman and
// DSA, as the board computes them for key requests.
//
// Every number is a little-endian byte string; results are minimal little-endian
// byte strings (zero = empty). A function answers std::nullopt when its operands
// are unusable (see each function) or when OpenSSL fails; it never throws.
#include <cstdint>
#include <functional>
#include <optional>

#include "hx/engines/bytes.hpp"

namespace hx::engines {

// base^exponent mod modulus. The modulus must be > 1 (even moduli are fine); the
// base may be larger than the modulus and is reduced first. An exponent of at most
// 64 bits is taken as a public one and raised on OpenSSL's ordinary path; a longer
// one, as a private one, on its constant-time path (odd moduli).
std::optional<Bytes> ModExp(ByteView base, ByteView exponent, ByteView modulus) noexcept;

// Another of the board's exponentiation units, which a CRT request may hand its second
// half to while it computes the first.
class HalfUnit {
 public:
  virtual ~HalfUnit() = default;
  // Runs `half` on a unit that is idle now and answers true, or answers false (every
  // unit busy) and never runs it. `half` may start late, or not before its caller
  // takes it back: it is a no-op then.
  virtual bool TryStart(std::function<void()> half) = 0;
};

// base^d mod (p*q) by the Chinese remainder theorem:
//   m1 = c^dp mod p, m2 = c^dq mod q, h = (m2 - m1) * pinv mod q, m = m1 + p*h
// where pinv = p^-1 mod q. p and q must both be > 1.
//
// With `beside`, m2 goes to another unit when one is idle and the halves would
// otherwise be computed one after the other: OpenSSL computes two 1024-bit halves in
// one pass on processors with AVX-512 IFMA, in about the time of one alone, and those
// stay together. The result is the same either way.
std::optional<Bytes> ModExpCrt(ByteView base, ByteView p, ByteView q, ByteView dp, ByteView dq, ByteView pinv,
                               HalfUnit* beside = nullptr) noexcept;

struct DhKeyPair {
  Bytes publicValue;   // g^x mod n
  Bytes privateValue;  // x
};

// A Diffie-Hellman key pair on modulus n (> 1) and generator g.
// With a non-empty userPrivate, x is that value as given (it must not be zero).
// Otherwise the engine draws x:
//   - 0 < randomBits < bits(n): x has exactly randomBits bits (top bit set), so
//     2^(randomBits-1) <= x < 2^randomBits <= n;
//   - randomBits >= bits(n): x is drawn uniformly from [1, n-1] (the length is
//     clamped to what the modulus allows, so x never outgrows an n-sized area);
//   - randomBits == 0: no way of choosing x was given; failure.
std::optional<DhKeyPair> DhGenerate(ByteView generator, ByteView modulus, ByteView userPrivate,
                                    std::uint32_t randomBits) noexcept;

// The shared key peerPublic^x mod n (n > 1).
std::optional<Bytes> DhAgree(ByteView peerPublic, ByteView privateValue, ByteView modulus) noexcept;

struct DsaSignature {
  Bytes r;
  Bytes s;
};

// DSA signature of the hash value H:
//   r = (g^k mod p) mod q, s = k^-1 (H + x*r) mod q.
// With an empty k the engine draws k uniformly from [1, q-1] (drawing again, a
// bounded number of times, while r or s comes out zero). A caller's k that gives
// r = 0, s = 0 or has no inverse mod q fails. p and q must be > 1.
std::optional<DsaSignature> DsaSign(ByteView hash, ByteView p, ByteView q, ByteView g, ByteView x, ByteView k) noexcept;

// DSA verification value
//   w = s^-1 mod q, u1 = H*w mod q, u2 = r*w mod q, v = ((g^u1 * y^u2) mod p) mod q.
// The signature is good when v equals r. Fails when r or s is 0 or >= q, or when
// p or q is <= 1.
std::optional<Bytes> DsaVerify(ByteView hash, ByteView p, ByteView q, ByteView g, ByteView y, ByteView r,
                               ByteView s) noexcept;

// H for a message the board hashes itself: the message is a number of `bits`
// bits held little-endian in ceil(bits/8) bytes (excess high bits of the top byte
// are ignored, bytes beyond ceil(bits/8) too). The board feeds those bytes to
// SHA-1 most significant first and reads the digest as a big-endian integer; H is
// returned little-endian (and minimal). Fails when the message holds fewer than
// ceil(bits/8) bytes.
std::optional<Bytes> DsaHashMessage(ByteView message, std::uint32_t bits) noexcept;

}  // namespace hx::engines
