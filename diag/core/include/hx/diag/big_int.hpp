#pragma once
// BigInt, the long numbers of the public-key and math tests: a length in bits and an
// owned area of whole 32-bit words holding the value least significant byte first,
// handed to the board as an HxNumber without conversion. With the few operations the
// tests need: allocate, copy, compare, free, parse from a test-vector line, print.
//
// Every message goes to a LogSink (the board test page's AppendLog).
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string_view>

#include "hx/diag/key_request.hpp"

namespace hx::diag {

// Where the test code's messages go, one line each.
using LogSink = std::function<void(std::string_view)>;

struct BigInt {
  std::int32_t bits = 0;                 // 0: empty or zero
  std::unique_ptr<std::uint8_t[]> area;  // null when the BigInt holds nothing
  std::size_t areaBytes = 0;             // a whole number of 32-bit words

  std::uint8_t* data() const { return area.get(); }
  // The operand as the key request wrappers take it. The value zero (an area, no bits)
  // goes as one zero byte: to the board an operand of no bits is a missing one.
  NumberIn in() const { return NumberIn{area.get(), area && bits == 0 ? kZeroOperandBits : bits}; }
  static constexpr std::int32_t kZeroOperandBits = 8;
  // Bits the area can hold: the capacity to promise the board for a result.
  std::int32_t capacityBits() const { return static_cast<std::int32_t>(areaBytes * 8); }
};

// The result areas of the tests hold 1024 bits; results of longer operands (a modulus
// or an expected value longer than that) get an area as long as the operand.
inline constexpr std::int32_t kResultCapacityBits = 1024;
std::int32_t ResultCapacityFor(std::int32_t operandBits);

// bits = 0 and a zeroed area of ceil(capacity / 32) words (any earlier area released).
// False, after "Malloc failed in init_BigInt.", when it cannot be allocated.
bool init_BigInt(BigInt& b, std::int32_t capacityBits, const LogSink& log);

// A result of a board operation: init_BigInt for `capacityBits`, then bits = the
// capacity promised to the board.
bool InitResult(BigInt& result, std::int32_t capacityBits, std::int32_t promisedBits, const LogSink& log);

// Releases each element's area, last to first; each is left empty.
void free_BigInts(std::span<BigInt> values);

// 0 copied (an empty source leaves the destination empty), 1 when the destination is
// not empty ("Attempt to copy over a BigInt...", nothing changed), -1 when the area
// cannot be allocated.
int copy_BigInt(const BigInt& source, BigInt& destination, const LogSink& log);

// A new set of twelve copies of the key slots; null, after "Malloc failed." or a
// failed copy, when it cannot be made.
std::unique_ptr<std::array<BigInt, 12>> duplicate_key_set(std::span<const BigInt, 12> keys, const LogSink& log);

// 0 when equal, else 1 or -1 as the lowest differing 32-bit word of a is the greater or
// the smaller (unsigned). The words compared are those that either value's length
// covers; words past an area count as zeros. The lengths themselves are not compared.
int compare_BigInt(const BigInt& a, const BigInt& b);

// One test-vector value: hexadecimal digits, most significant first, two per byte.
// 0 parsed (b takes the value, its earlier area released); -1 with the parser's
// messages, b unchanged.
int parse_hex_BigInt(std::string_view text, BigInt& b, const LogSink& log);

// "Printing BigInt, length = %d bits..." and the bytes as lowercase hexadecimal, least
// significant byte first; nothing for a value of no bytes.
void print_BigInt(const BigInt& b, const LogSink& log);

}  // namespace hx::diag
