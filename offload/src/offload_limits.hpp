#pragma once
// Sizes, constants and debug texts of the offload library.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "hx/devaccess/records.hpp"

namespace hx::offload {

// Longest modulus the library accepts, in bytes (2048 bits).
inline constexpr std::uint32_t kMaxModulusBytes = 256;

// Longest modulus of a call with the key's own CRT numbers, in bytes: the driver's
// operand limit (4096 bits).
inline constexpr std::uint32_t kMaxKeyCrtModulusBytes = devaccess::kMaxOperandBits / 8;

// Longest Diffie-Hellman modulus, in bytes: the driver's operand limit (4096 bits).
inline constexpr std::uint32_t kMaxDhModulusBytes = devaccess::kMaxOperandBits / 8;

// Exponents of this many bytes or fewer are public exponents.
inline constexpr std::uint32_t kMaxPublicExponentBytes = 4;

// The public exponent the derivation assumes, 65537 as 4 little-endian bytes.
inline constexpr std::array<std::uint8_t, 4> kPublicExponent65537{0x01, 0x00, 0x01, 0x00};

// The cache's byte fields, and its limb fields (260 bytes of 16-bit limbs).
inline constexpr std::size_t kCrtFieldBytes = 260;
inline constexpr std::size_t kCrtFieldLimbs = kCrtFieldBytes / 2;
inline constexpr std::size_t kCrtCacheEntries = 5;

// The derivation's work area: kWorkSlots numbers of twice the modulus's size.
inline constexpr std::size_t kWorkSlots = 14;

// Passes of the factoring in a row that may be abandoned for an exponentiation the
// board refused before the derivation gives up (one it did not answer in time ends
// the derivation at once).
inline constexpr int kMaxAbandonedPasses = 3;

// The derivation's first base and how many it tries per pass (101 to 110).
inline constexpr std::int32_t kFirstWitnessBase = 101;
inline constexpr std::int32_t kWitnessBases = 10;

// Debug output texts.
inline constexpr std::string_view kCrtErrorPrefix = "Hxmodexp:  Error occurred in GetCrtParams.  ";
inline constexpr std::string_view kCrtExceptionText = "Hxmodexp:  Exception occurred in GetCrtParams\n";
inline constexpr std::string_view kModExpoExceptionText = "Hxmodexp:  exception occurred in OffloadModExpo";
inline constexpr std::string_view kModExpoCrtExceptionText = "Hxmodexp:  exception occurred in OffloadModExpoCrt";
inline constexpr std::string_view kDhExceptionText = "Hxmodexp:  exception occurred in a Diffie-Hellman request";
inline constexpr std::string_view kLoadExceptionText = "Hxmodexp:  exception occurred at load";
inline constexpr std::string_view kErrorMemory = "Memory allocation failure";
inline constexpr std::string_view kErrorModExp = "modexp computation failed";
inline constexpr std::string_view kErrorInvalidPrimes = "Invalid CRT p & q computed";

}  // namespace hx::offload
