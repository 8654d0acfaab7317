#pragma once
// Deriving the CRT operands of one key: the primes from the provider's record, or
// found by factoring the modulus from e x d - 1; then dp, dq and pinv.
#include <cstdint>
#include <span>
#include <string_view>

#include "board_device.hpp"
#include "crt_cache.hpp"
#include "work_area.hpp"

namespace hx::offload {

// The answers of GetCrtParams.
enum CrtAnswer : int {
  kCrtFail = 0,      // the caller returns FALSE
  kCrtUseCrt = 1,    // HX_OP_RSA_MOD_EXP_CRT with the derived operands
  kCrtUsePlain = 2,  // HX_OP_RSA_MOD_EXP
};

struct CrtKey {
  std::span<const std::uint8_t> exponent;        // d, even byte count, no longer than n
  std::span<const std::uint8_t> modulus;         // n, even byte count
  std::span<const std::uint8_t> publicExponent;  // e, at most 4 bytes
  bool primesGiven = false;                      // the provider passed p and q
  std::span<const std::uint8_t> prime1;          // p, no longer than n
  std::span<const std::uint8_t> prime2;          // q, no longer than n
};

struct CrtDerivation {
  int answer = kCrtFail;
  std::string_view error;  // one of the debug texts, or empty
  // The board's results failed the operands' check: a wrong answer, not a refusal.
  bool boardAnswerWrong = false;
};

// Runs the derivation in `work` (sized for key.modulus), sending its board
// requests to `device`. On kCrtUseCrt `out` holds the five operands.
CrtDerivation DeriveCrtOperands(MathDevice& device, const CrtKey& key, WorkArea& work, CrtOperands& out);

}  // namespace hx::offload
