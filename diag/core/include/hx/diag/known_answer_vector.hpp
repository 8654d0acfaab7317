#pragma once
// The continuous test's known-answer vector: four 2048-bit numbers, 256
// bytes each, least significant byte first, with expected = base^exponent mod modulus.
// The values are generated with OpenSSL by known_answer/make_known_answer_vector.sh
// and committed beside it as known_answer_vector.cpp.
#include <array>
#include <cstddef>
#include <cstdint>

namespace hx::diag {

inline constexpr std::uint32_t kKnownAnswerBits = 2048;
inline constexpr std::size_t kKnownAnswerBytes = kKnownAnswerBits / 8;
using KnownAnswerNumber = std::array<std::uint8_t, kKnownAnswerBytes>;

extern const KnownAnswerNumber kKnownAnswerBase;
extern const KnownAnswerNumber kKnownAnswerModulus;
extern const KnownAnswerNumber kKnownAnswerExponent;
extern const KnownAnswerNumber kKnownAnswerExpected;

}  // namespace hx::diag
