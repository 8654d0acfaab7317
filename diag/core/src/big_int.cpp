// BigInt and its operations.
#include "hx/diag/big_int.hpp"

#include <algorithm>
#include <bit>
#include <new>
#include <optional>
#include <string>

#include "hx/diag/log_format.hpp"

namespace hx::diag {

namespace {

constexpr const char* kMallocFailed = "Malloc failed.";

// Rounds up to whole 32-bit words: 33 bits give (33 + 31) / 32 = 2. The 64-bit parameter keeps the
// addition from overflowing for a 32-bit length near its maximum.
std::size_t WordsFor(std::int64_t bits) { return bits <= 0 ? 0 : static_cast<std::size_t>((bits + 31) / 32); }

// A zeroed area of `bytes` bytes, or null when it cannot be had.
std::unique_ptr<std::uint8_t[]> NewArea(std::size_t bytes) {
  // A request for zero bytes still gets a one-byte array, while the caller records the size it
  // asked for; nothrow turns a lack of memory into the null that callers test.
  return std::unique_ptr<std::uint8_t[]>(new (std::nothrow) std::uint8_t[std::max<std::size_t>(bytes, 1)]());
}

// Word i of the value, zero past its area.
std::uint32_t WordAt(const BigInt& b, std::size_t i) {
  // Assembled byte by byte, so the host's byte order does not matter: area bytes 78 56 34 12 read
  // as 0x12345678.
  std::uint32_t word = 0;
  for (std::size_t k = 0; k < 4; ++k) {
    const std::size_t at = i * 4 + k;
    if (b.area && at < b.areaBytes) word |= static_cast<std::uint32_t>(b.area[at]) << (8 * k);
  }
  return word;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool IsScanSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// One byte pair as a "%02x" scan reads it: leading white space skipped, then up to
// two hexadecimal digits in either case. No value when no digit follows.
std::optional<std::uint8_t> ScanPair(char first, char second) {
  // The second character may end the scan without spoiling it: "5g" gives 5 and " 5" gives 5, but
  // "g5" and two blanks give no value.
  const char pair[2] = {first, second};
  std::size_t at = 0;
  while (at < 2 && IsScanSpace(pair[at])) ++at;
  int value = 0, digits = 0;
  for (; at < 2 && HexDigit(pair[at]) >= 0; ++at, ++digits) value = value * 16 + HexDigit(pair[at]);
  if (digits == 0) return std::nullopt;
  return static_cast<std::uint8_t>(value);
}

}  // namespace

// Whole words, but no less than kResultCapacityBits: 1025 operand bits round to 33 words, or 1056
// bits, before the comparison.
std::int32_t ResultCapacityFor(std::int32_t operandBits) {
  const std::int32_t rounded = static_cast<std::int32_t>(WordsFor(operandBits) * 32);
  return std::max(kResultCapacityBits, rounded);
}

// The new area is obtained before b is touched, so on failure b keeps its old value; on success
// the old area is released and the value is zero.
bool init_BigInt(BigInt& b, std::int32_t capacityBits, const LogSink& log) {
  const std::size_t bytes = WordsFor(capacityBits) * 4;
  auto area = NewArea(bytes);
  if (!area) {
    log("Malloc failed in init_BigInt.");
    return false;
  }
  b.bits = 0;
  b.area = std::move(area);
  b.areaBytes = bytes;
  return true;
}

// init_BigInt sets the length to 0, so the promised length has to be stored after it. Until the
// caller fills the area, the value has that many bits, all of them zero.
bool InitResult(BigInt& result, std::int32_t capacityBits, std::int32_t promisedBits, const LogSink& log) {
  if (!init_BigInt(result, capacityBits, log)) return false;
  result.bits = promisedBits;
  return true;
}

// Leaves each value without area or length, the one state that copy_BigInt accepts as a
// destination.
void free_BigInts(std::span<BigInt> values) {
  for (auto it = values.rbegin(); it != values.rend(); ++it) {
    it->area.reset();
    it->areaBytes = 0;
    it->bits = 0;
  }
}

// Returns 0 when done, 1 when the destination is in use and -1 when memory runs out. The
// destination is tested first, so an occupied one is refused even if the source is empty; an area
// with length 0 also counts as occupied.
int copy_BigInt(const BigInt& source, BigInt& destination, const LogSink& log) {
  if (destination.bits != 0 || destination.area) {
    log("Attempt to copy over a BigInt...");
    return 1;
  }
  // An empty source is a success that leaves the destination without an area.
  if (source.bits == 0 || !source.area) return 0;
  const std::size_t bytes = WordsFor(source.bits) * 4;
  auto area = NewArea(bytes);
  if (!area) return -1;
  std::copy_n(source.area.get(), std::min(bytes, source.areaBytes), area.get());
  destination.area = std::move(area);
  destination.areaBytes = bytes;
  destination.bits = source.bits;
  return 0;
}

// All twelve values or nothing: if one copy fails, the array's owner frees those already made.
std::unique_ptr<std::array<BigInt, 12>> duplicate_key_set(std::span<const BigInt, 12> keys, const LogSink& log) {
  std::unique_ptr<std::array<BigInt, 12>> copy(new (std::nothrow) std::array<BigInt, 12>());
  if (!copy) {
    log(kMallocFailed);
    return nullptr;
  }
  for (std::size_t i = 0; i < keys.size(); ++i) {
    if (copy_BigInt(keys[i], (*copy)[i], log) != 0) return nullptr;
  }
  return copy;
}

int compare_BigInt(const BigInt& a, const BigInt& b) {
  const std::size_t words = std::max(WordsFor(a.bits), WordsFor(b.bits));
  for (std::size_t i = 0; i < words; ++i) {
    const std::uint32_t wa = WordAt(a, i), wb = WordAt(b, i);
    if (wa != wb) return wa > wb ? 1 : -1;
  }
  return 0;
}

// Expects an even number of characters without prefix or line end. The value is built in a local
// area and handed to b at the end, so bad input leaves b unchanged.
int parse_hex_BigInt(std::string_view text, BigInt& b, const LogSink& log) {
  // 1.
  if (text.size() % 2 != 0) {
    log("Bad integer, odd length!!");
    return -1;
  }
  if (text.empty()) {
    log("Bad integer, zero length!!");
    return -1;
  }
  // 2.
  const std::size_t bytes = text.size() / 2;
  // Rounded up to whole words like the other areas, so 5 bytes of text take 8; the spare high
  // bytes stay zero.
  const std::size_t areaBytes = (bytes + 3) / 4 * 4;
  auto area = NewArea(areaBytes);
  if (!area) {
    log(kMallocFailed);
    return -1;
  }
  // 3 to 5. Leading zero bytes are skipped; the first non-zero byte is the most
  // significant, stored at the byte its remaining pairs give it.
  bool leading = true;
  std::int32_t bits = 0;
  for (std::size_t pair = 0; pair < bytes; ++pair) {
    const char first = text[2 * pair], second = text[2 * pair + 1];
    const auto value = ScanPair(first, second);
    if (!value) {
      log(Format("Error converting hex character %c%c", first, second));
      log(Format(leading ? "Bad integer, MSB %c not hex!!" : "Bad integer, digit %c not hex!!", first));
      return -1;
    }
    // A zero byte is skipped just while no significant byte has been seen; later zeros are digits
    // of the value.
    if (leading && *value == 0) continue;
    const std::size_t position = bytes - 1 - pair;
    if (leading) {
      leading = false;
      // For "0012ab" the first non-zero byte is 0x12 at position 1; it has three leading zero
      // bits, so the length is 8 * 2 - 3 = 13. Text of zeros alone never gets here and keeps
      // length 0.
      bits = static_cast<std::int32_t>(8 * (position + 1) - static_cast<std::size_t>(std::countl_zero(*value)));
    }
    area[position] = *value;
  }
  // 6.
  b.bits = bits;
  b.area = std::move(area);
  b.areaBytes = areaBytes;
  return 0;
}

// The length rounds up to whole bytes, so 13 bits print as four digits. A value of length 0 logs
// nothing, not even the heading.
void print_BigInt(const BigInt& b, const LogSink& log) {
  const std::size_t n = b.bits <= 0 ? 0 : (static_cast<std::size_t>(b.bits) + 7) / 8;
  if (n == 0) return;
  log(Format("Printing BigInt, length = %d bits...", b.bits));
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string line;
  line.reserve(2 * n);
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint8_t byte = b.area && i < b.areaBytes ? b.area[i] : 0;
    line += kDigits[byte >> 4];
    line += kDigits[byte & 0x0F];
  }
  log(line);
}

}  // namespace hx::diag
