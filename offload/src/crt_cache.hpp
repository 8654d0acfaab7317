#pragma once
// The five-entry cache of derived CRT operands, most recently used first.
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <span>

#include "hx/devaccess/records.hpp"
#include "offload_limits.hpp"

namespace hx::offload {

// The board reads the limb fields as little-endian byte strings.
static_assert(std::endian::native == std::endian::little);

// One CRT operand: 260 bytes of 16-bit limbs and its length in bits (limbs x 16).
struct CrtNumber {
  std::array<std::uint16_t, kCrtFieldLimbs> limbs;
  std::uint32_t bits;
};

// The five operands of the CRT form.
struct CrtOperands {
  CrtNumber p;
  CrtNumber q;
  CrtNumber dp;
  CrtNumber dq;
  CrtNumber pinv;
};

struct CrtCacheEntry {
  std::uint32_t valid = 0;
  std::array<std::uint8_t, kCrtFieldBytes> exponent{};  // as the provider passed it
  std::uint32_t exponentBits = 0;                       // byte count x 8
  std::array<std::uint8_t, kCrtFieldBytes> modulus{};
  std::uint32_t modulusBits = 0;
  CrtOperands operands{};

  // Same exponent and modulus, in length and in every byte.
  bool Matches(std::span<const std::uint8_t> exponentBytes, std::span<const std::uint8_t> modulusBytes) const;
};

class CrtCache {
 public:
  // Where a key sits in the recency list, or where it would go.
  struct Slot {
    std::size_t position;  // index into order()
    bool hit;
  };

  CrtCache();  // order 0..4, every entry empty

  // Walks the recency list from the front: a hit, or the first empty position, or
  // (all filled, no match) the last position.
  Slot Find(std::span<const std::uint8_t> exponent, std::span<const std::uint8_t> modulus) const;
  // Moves the entry at `position` to the front; the ones before it move back one.
  void MoveToFront(std::size_t position);
  // Fills the entry at `position` with a key and its operands and moves it to the
  // front. Throws std::length_error when exponent or modulus exceeds a field.
  void Store(std::size_t position, std::span<const std::uint8_t> exponent, std::span<const std::uint8_t> modulus,
             const CrtOperands& operands);

  const CrtCacheEntry& front() const { return entries_[order_[0]]; }
  const CrtCacheEntry& entry(std::size_t index) const { return entries_[index]; }
  const std::array<std::uint32_t, kCrtCacheEntries>& order() const { return order_; }

 private:
  std::array<CrtCacheEntry, kCrtCacheEntries> entries_;
  std::array<std::uint32_t, kCrtCacheEntries> order_;
};

// Points the request's p, q, dp, dq and pinv slots at the operands.
void FillCrtSlots(devaccess::HxKeyRequest& request, CrtOperands& operands);

}  // namespace hx::offload
