// The CRT operand cache and its move-to-front order.
#include "crt_cache.hpp"

#include <algorithm>
#include <stdexcept>

namespace hx::offload {

namespace {

// Zeroes the field's tail after the copy, so no bytes of a longer earlier key remain. The result
// is in bits: 128 bytes give 1024.
std::uint32_t StoreBytes(std::span<const std::uint8_t> bytes, std::array<std::uint8_t, kCrtFieldBytes>& field) {
  if (bytes.size() > field.size()) throw std::length_error("hxmodex: value longer than its cache field");
  std::fill(std::copy(bytes.begin(), bytes.end(), field.begin()), field.end(), std::uint8_t{0});
  return static_cast<std::uint32_t>(bytes.size() * 8);
}

// Refers to the number's own limbs without copying them, so the number must outlive the request's
// use.
devaccess::HxNumber Slot(CrtNumber& number) { return {number.bits, number.limbs.data()}; }

}  // namespace

bool CrtCacheEntry::Matches(std::span<const std::uint8_t> exponentBytes,
                            std::span<const std::uint8_t> modulusBytes) const {
  // The lengths must be compared first: they keep std::equal from reading past the end of the
  // stored arrays.
  return exponentBits == exponentBytes.size() * 8 && modulusBits == modulusBytes.size() * 8 &&
         std::equal(exponentBytes.begin(), exponentBytes.end(), exponent.begin()) &&
         std::equal(modulusBytes.begin(), modulusBytes.end(), modulus.begin());
}

CrtCache::CrtCache() : order_{0, 1, 2, 3, 4} {}

CrtCache::Slot CrtCache::Find(std::span<const std::uint8_t> exponent, std::span<const std::uint8_t> modulus) const {
  for (std::size_t position = 0; position < order_.size(); ++position) {
    const CrtCacheEntry& candidate = entries_[order_[position]];
    // Store moves each newly filled entry to the front, so the empty ones stay together at the
    // back and the search can stop here.
    if (!candidate.valid) return {position, false};
    if (candidate.Matches(exponent, modulus)) return {position, true};
  }
  return {order_.size() - 1, false};
}

void CrtCache::MoveToFront(std::size_t position) {
  // Only indices move, not the large entries: with order 0 1 2 3 4, position 2 gives 2 0 1 3 4.
  std::rotate(order_.begin(), order_.begin() + static_cast<std::ptrdiff_t>(position),
              order_.begin() + static_cast<std::ptrdiff_t>(position) + 1);
}

void CrtCache::Store(std::size_t position, std::span<const std::uint8_t> exponent,
                     std::span<const std::uint8_t> modulus, const CrtOperands& operands) {
  // Both lengths are checked before the first write, so a throw leaves the old entry intact.
  if (exponent.size() > kCrtFieldBytes || modulus.size() > kCrtFieldBytes) {
    throw std::length_error("hxmodex: value longer than its cache field");
  }
  CrtCacheEntry& target = entries_[order_[position]];
  target.exponentBits = StoreBytes(exponent, target.exponent);
  target.modulusBits = StoreBytes(modulus, target.modulus);
  target.operands = operands;
  target.valid = 1;
  MoveToFront(position);
}

// LookUpOrDerive passes its caller's copy of the operands, so replacing the cache entry later does
// not disturb the request.
void FillCrtSlots(devaccess::HxKeyRequest& request, CrtOperands& operands) {
  request.rsa.p = Slot(operands.p);
  request.rsa.q = Slot(operands.q);
  request.rsa.dp = Slot(operands.dp);
  request.rsa.dq = Slot(operands.dq);
  request.rsa.pinv = Slot(operands.pinv);
}

}  // namespace hx::offload
