// PKCS #1 v1.5 block type 2: padding with random non-zero bytes, and finding the
// message again in constant time.
#include "pkcs1_type2.hpp"

#include <openssl/rand.h>

#include <algorithm>

namespace hx::capi::detail {

namespace {

constexpr std::size_t kMinPaddingBytes = 8;

// All ones when a == b, else all zeros, without a branch.
std::size_t EqualMask(std::size_t a, std::size_t b) {
  const std::size_t x = a ^ b;
  return ((x | (0 - x)) >> (sizeof(std::size_t) * 8 - 1)) - 1;
}

// All ones when a < b (both below 2^(bits - 1)), else all zeros.
std::size_t LessMask(std::size_t a, std::size_t b) { return 0 - ((a - b) >> (sizeof(std::size_t) * 8 - 1)); }

bool FillNonZeroRandom(std::span<std::uint8_t> bytes) {
  if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) return false;
  for (std::uint8_t& byte : bytes) {
    while (byte == 0) {
      if (RAND_bytes(&byte, 1) != 1) return false;
    }
  }
  return true;
}

}  // namespace

bool Pkcs1Type2Pad(std::span<const std::uint8_t> message, std::span<std::uint8_t> block) {
  if (block.size() < kPkcs1Overhead || message.size() > block.size() - kPkcs1Overhead) return false;
  const std::size_t separator = block.size() - message.size() - 1;
  block[0] = 0x00;
  block[1] = 0x02;
  if (!FillNonZeroRandom(block.subspan(2, separator - 2))) return false;
  block[separator] = 0x00;
  std::copy(message.begin(), message.end(), block.begin() + static_cast<std::ptrdiff_t>(separator) + 1);
  return true;
}

std::optional<std::size_t> Pkcs1Type2MessageOffset(std::span<const std::uint8_t> block) {
  if (block.size() < kPkcs1Overhead) return std::nullopt;
  std::size_t good = EqualMask(block[0], 0x00) & EqualMask(block[1], 0x02);
  std::size_t found = 0;
  std::size_t separator = 0;
  for (std::size_t i = 2; i < block.size(); ++i) {
    const std::size_t isZero = EqualMask(block[i], 0x00);
    separator |= ~found & isZero & i;
    found |= isZero;
  }
  good &= found;
  good &= ~LessMask(separator, 2 + kMinPaddingBytes);
  if (good == 0) return std::nullopt;
  return separator + 1;
}

}  // namespace hx::capi::detail
