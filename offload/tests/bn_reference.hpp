#pragma once
// OpenSSL BIGNUM as the reference for the offload library's arithmetic: owned
// BIGNUMs, MpInt numbers with their own storage, and conversions between them.
#include <openssl/bn.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "mp_int.hpp"

namespace hx::offload::testing {

struct BnFree {
  void operator()(BIGNUM* b) const { BN_free(b); }
};
using Bn = std::unique_ptr<BIGNUM, BnFree>;

Bn NewBn();
Bn BnWord(std::uint64_t value);
Bn BnCopy(const BIGNUM* value);
// A random value of exactly `bits` bits (top bit set), negative when `negative`,
// drawn from `random` (a test's SeededRandom engine, so that its seed replays it).
Bn RandomBits(std::mt19937_64& random, int bits, bool negative = false);
std::string Hex(const BIGNUM* value);

// The little-endian byte string of `value`, padded with zeros to `length` bytes.
std::vector<std::uint8_t> LeBytes(const BIGNUM* value, std::size_t length);
std::vector<std::uint8_t> LeBytes(const BIGNUM* value);  // minimal length, rounded up to even
Bn FromLeBytes(std::span<const std::uint8_t> bytes);

// An MpInt with storage of its own.
class OwnedMp {
 public:
  explicit OwnedMp(std::size_t capacityLimbs = kMpScratchLimbs);
  OwnedMp(const BIGNUM* value, std::size_t capacityLimbs = kMpScratchLimbs);
  OwnedMp(const OwnedMp&) = delete;
  OwnedMp& operator=(const OwnedMp&) = delete;

  MpInt& operator*() { return number_; }
  MpInt* operator->() { return &number_; }

 private:
  std::vector<std::uint16_t> storage_;
  MpInt number_;
};

// The value of x (limbs in use, sign from its length).
Bn ToBn(const MpInt& x);

}  // namespace hx::offload::testing
