#pragma once
// The board's power-on style self test: a known-answer check of every engine.

namespace hx::engines {

// Runs fixed known-answer checks of modular exponentiation (plain and CRT), the
// math operations, Diffie-Hellman, DSA, the random generator, DES, 3DES, HMAC-MD5,
// HMAC-SHA1 and the packet engine's prepared-state HMAC. True when all pass.
bool RunSelfTest() noexcept;

}  // namespace hx::engines
