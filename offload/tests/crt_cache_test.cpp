// The CRT cache: lookup, move-to-front order, replacement of the least recently
// used entry, and what counts as the same key.
#include <gtest/gtest.h>

#include <vector>

#include "crt_cache.hpp"

namespace hx::offload {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Keys of equal length with different tags differ in their first byte alone, so a lookup has to
// compare contents. The length must be at least 1.
Bytes Key(std::uint8_t tag, std::size_t length = 8) {
  Bytes bytes(length, 0x11);
  bytes[0] = tag;
  return bytes;
}

// The tag in p's lowest limb tells later which key's operands an entry holds.
CrtOperands Operands(std::uint16_t tag) {
  CrtOperands operands{};
  operands.p.limbs[0] = tag;
  operands.p.bits = 16;
  return operands;
}

// Stores a key where Find puts it and returns that entry's index.
std::uint32_t Insert(CrtCache& cache, const Bytes& exponent, const Bytes& modulus, std::uint16_t tag) {
  const CrtCache::Slot slot = cache.Find(exponent, modulus);
  EXPECT_FALSE(slot.hit);
  cache.Store(slot.position, exponent, modulus, Operands(tag));
  return cache.order()[0];
}

TEST(CrtCache, StartsEmptyInIndexOrder) {
  CrtCache cache;
  EXPECT_EQ(cache.order(), (std::array<std::uint32_t, 5>{0, 1, 2, 3, 4}));
  const CrtCache::Slot slot = cache.Find(Key(1), Key(2));
  EXPECT_FALSE(slot.hit);
  EXPECT_EQ(slot.position, 0u);
}

TEST(CrtCache, FillsTheFirstEmptyEntryAndMovesItToTheFront) {
  CrtCache cache;
  EXPECT_EQ(Insert(cache, Key(1), Key(101), 1), 0u);
  EXPECT_EQ(Insert(cache, Key(2), Key(102), 2), 1u);
  EXPECT_EQ(Insert(cache, Key(3), Key(103), 3), 2u);
  // Each store moves its entry to the front: the order goes from 0,1,2,3,4 to 1,0,2,3,4 and then
  // to 2,1,0,3,4.
  EXPECT_EQ(cache.order(), (std::array<std::uint32_t, 5>{2, 1, 0, 3, 4}));
  const CrtCacheEntry& entry = cache.entry(1);
  EXPECT_EQ(entry.valid, 1u);
  // Lengths are kept in bits: the 8-byte keys give 64.
  EXPECT_EQ(entry.exponentBits, 64u);
  EXPECT_EQ(entry.modulusBits, 64u);
  EXPECT_EQ(entry.operands.p.limbs[0], 2);
}

TEST(CrtCache, AHitMovesTheEntryToTheFrontAndTheOnesBeforeItBackOne) {
  CrtCache cache;
  for (std::uint8_t k = 1; k <= 4; ++k) Insert(cache, Key(k), Key(100 + k), k);
  ASSERT_EQ(cache.order(), (std::array<std::uint32_t, 5>{3, 2, 1, 0, 4}));
  // A slot's position is a place in the order, not an entry index: the second key lives in entry
  // 1, which now stands at position 2.
  const CrtCache::Slot slot = cache.Find(Key(2), Key(102));
  ASSERT_TRUE(slot.hit);
  EXPECT_EQ(slot.position, 2u);
  cache.MoveToFront(slot.position);
  EXPECT_EQ(cache.order(), (std::array<std::uint32_t, 5>{1, 3, 2, 0, 4}));
  EXPECT_EQ(cache.front().operands.p.limbs[0], 2);
}

TEST(CrtCache, ASixthKeyReplacesTheLeastRecentlyUsed) {
  CrtCache cache;
  for (std::uint8_t k = 1; k <= 5; ++k) Insert(cache, Key(k), Key(100 + k), k);
  const CrtCache::Slot sixth = cache.Find(Key(6), Key(106));
  EXPECT_FALSE(sixth.hit);
  // Five stores leave the order 4,3,2,1,0, so the last position names entry 0, which holds the
  // first key.
  EXPECT_EQ(sixth.position, 4u);
  cache.Store(sixth.position, Key(6), Key(106), Operands(6));
  EXPECT_EQ(cache.order()[0], 0u);  // the first key's entry
  EXPECT_FALSE(cache.Find(Key(1), Key(101)).hit);
  for (std::uint8_t k = 2; k <= 6; ++k) EXPECT_TRUE(cache.Find(Key(k), Key(100 + k)).hit) << int(k);
}

TEST(CrtCache, OnlyTheSameExponentAndModulusInLengthAndBytesMatch) {
  CrtCache cache;
  Insert(cache, Key(1), Key(101), 1);
  struct Probe {
    const char* what;
    Bytes exponent;
    Bytes modulus;
    bool hit;
  };
  const Probe probes[] = {
      {"same key", Key(1), Key(101), true},
      {"other modulus", Key(1), Key(102), false},
      {"other exponent", Key(9), Key(101), false},
      {"exponent with two more zero bytes",
       [] {
         // The bytes are little-endian, so zeros at the end leave the number unchanged. It must
         // still miss, because the length is part of the key.
         Bytes b = Key(1);
         b.resize(10, 0);
         return b;
       }(),
       Key(101), false},
      {"shorter modulus", Key(1), Key(101, 6), false},
  };
  for (const Probe& probe : probes) EXPECT_EQ(cache.Find(probe.exponent, probe.modulus).hit, probe.hit) << probe.what;
}

TEST(CrtCache, RefusesValuesLongerThanAFieldWithoutTouchingTheEntry) {
  CrtCache cache;
  // 262 is the next even length above the 260-byte field. Both the exponent and the modulus have
  // to be checked before the entry is marked valid or the order changes.
  EXPECT_THROW(cache.Store(0, Bytes(262, 1), Key(1), Operands(1)), std::length_error);
  EXPECT_THROW(cache.Store(0, Key(1), Bytes(262, 1), Operands(1)), std::length_error);
  EXPECT_EQ(cache.entry(0).valid, 0u);
  EXPECT_EQ(cache.order(), (std::array<std::uint32_t, 5>{0, 1, 2, 3, 4}));
}

TEST(CrtCache, FillsTheRequestSlotsFromTheOperands) {
  CrtOperands operands = Operands(7);
  // A bit count unlike p's shows that each slot takes the count of its own operand.
  operands.pinv.bits = 512;
  devaccess::HxKeyRequest request{};
  FillCrtSlots(request, operands);
  EXPECT_EQ(request.rsa.p.data, operands.p.limbs.data());
  EXPECT_EQ(request.rsa.p.bits, 16u);
  EXPECT_EQ(request.rsa.pinv.data, operands.pinv.limbs.data());
  EXPECT_EQ(request.rsa.pinv.bits, 512u);
  // Only the CRT slots are filled; the modulus slot keeps the null it was initialized with.
  EXPECT_EQ(request.rsa.modulus.data, nullptr);
}

}  // namespace
}  // namespace hx::offload
