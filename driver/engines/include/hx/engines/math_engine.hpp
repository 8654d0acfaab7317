#pragma once
// The math engine: the six modular operations of math requests.
#include <cstdint>
#include <optional>

#include "hx/devaccess/records.hpp"
#include "hx/engines/bytes.hpp"

namespace hx::engines {

// Operation codes of a math request: the driver records' own.
using devaccess::HX_MATH_MOD_ADD;  // C = (A + B) mod N
using devaccess::HX_MATH_MOD_EXP;  // C = M^E mod N
using devaccess::HX_MATH_MOD_INV;  // C = M^-1 mod N, times X mod N when X is present
using devaccess::HX_MATH_MOD_MUL;  // C = A * B mod N
using devaccess::HX_MATH_MOD_REM;  // C = M mod N
using devaccess::HX_MATH_MOD_SUB;  // C = (A - B) mod N, never negative
using devaccess::HxMathOperation;

// The operands of a math request, by the names of the request's slots: N is
// always the modulus, X is only read by the inverse, A/M and B/E are the first
// and second operand. Operands an operation does not take are ignored. An empty
// operand is zero; for X, empty means "not present".
struct MathOperands {
  ByteView n;
  ByteView x;
  ByteView a;  // A, or M
  ByteView b;  // B, or E
};

// Runs one operation. Fails on an unknown operation code, a zero modulus, and for
// the inverse when M has no inverse modulo N.
std::optional<Bytes> RunMathOperation(std::uint32_t operation, const MathOperands& operands) noexcept;

}  // namespace hx::engines
