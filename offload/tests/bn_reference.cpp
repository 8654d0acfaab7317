/*
 * Converts between OpenSSL BIGNUMs, little-endian byte strings and 16-bit-limb numbers, so that
 * tests can hold the library's arithmetic against OpenSSL's. Values cross through byte strings of
 * even length in both directions, while the sign travels apart from them, as the sign of the limb
 * count. Failed allocations and conversions surface as exceptions; only the hex printer falls back
 * to a placeholder text.
 */
#include "bn_reference.hpp"

#include <openssl/crypto.h>

#include <stdexcept>

namespace hx::offload::testing {

namespace {

void Check(int ok) {
  if (!ok) throw std::runtime_error("OpenSSL BIGNUM call failed");
}

}  // namespace

Bn NewBn() {
  Bn b(BN_new());
  if (!b) throw std::bad_alloc();
  return b;
}

Bn BnWord(std::uint64_t value) {
  Bn b = NewBn();
  Check(BN_set_word(b.get(), value));
  return b;
}

Bn BnCopy(const BIGNUM* value) {
  Bn b(BN_dup(value));
  if (!b) throw std::bad_alloc();
  return b;
}

Bn RandomBits(std::mt19937_64& random, int bits, bool negative) {
  if (bits <= 0) throw std::invalid_argument("RandomBits needs at least one bit");
  std::vector<std::uint8_t> bytes((static_cast<std::size_t>(bits) + 7) / 8);  // most significant first
  for (std::size_t i = 0; i < bytes.size(); i += 8) {
    const std::uint64_t word = random();
    for (std::size_t k = 0; k < 8 && i + k < bytes.size(); ++k) {
      bytes[i + k] = static_cast<std::uint8_t>(word >> (8 * k));
    }
  }
  // Bits used in the leading byte, 1 to 8. For 12 bits there are 2 bytes and topBits is 4: the
  // mask 0x0F clears the excess and 0x08 sets the top bit.
  const int topBits = (bits - 1) % 8 + 1;
  bytes[0] = static_cast<std::uint8_t>((bytes[0] & ((1u << topBits) - 1)) | (1u << (topBits - 1)));
  Bn b(BN_bin2bn(bytes.data(), static_cast<int>(bytes.size()), nullptr));
  if (!b) throw std::bad_alloc();
  BN_set_negative(b.get(), negative ? 1 : 0);
  return b;
}

std::string Hex(const BIGNUM* value) {
  char* text = BN_bn2hex(value);
  std::string result = text ? text : "?";
  OPENSSL_free(text);
  return result;
}

std::vector<std::uint8_t> LeBytes(const BIGNUM* value, std::size_t length) {
  std::vector<std::uint8_t> bytes(length);
  // The call returns -1 when the value needs more than `length` bytes, so a short length throws
  // instead of truncating.
  Check(BN_bn2lebinpad(value, bytes.data(), static_cast<int>(length)) == static_cast<int>(length));
  return bytes;
}

std::vector<std::uint8_t> LeBytes(const BIGNUM* value) {
  std::size_t length = static_cast<std::size_t>(BN_num_bytes(value));
  // Whole limbs need an even count; zero stays at length 0.
  length += length % 2;
  return LeBytes(value, length);
}

Bn FromLeBytes(std::span<const std::uint8_t> bytes) {
  Bn b(BN_lebin2bn(bytes.data(), static_cast<int>(bytes.size()), nullptr));
  if (!b) throw std::bad_alloc();
  return b;
}

// The pointer stays good because storage_ is declared before number_ and is not resized
// afterwards.
OwnedMp::OwnedMp(std::size_t capacityLimbs) : storage_(capacityLimbs), number_{0, storage_.data()} {}

OwnedMp::OwnedMp(const BIGNUM* value, std::size_t capacityLimbs) : OwnedMp(capacityLimbs) {
  const std::vector<std::uint8_t> bytes = LeBytes(value);
  const std::size_t limbs = bytes.size() / 2;
  if (limbs > capacityLimbs) throw std::length_error("value exceeds the test number's storage");
  for (std::size_t i = 0; i < limbs; ++i)
    storage_[i] = static_cast<std::uint16_t>(bytes[2 * i] | bytes[2 * i + 1] << 8);
  // Zero gets length 0 and therefore carries no sign.
  number_.length = static_cast<std::int32_t>(limbs) * (BN_is_negative(value) ? -1 : 1);
}

Bn ToBn(const MpInt& x) {
  const int limbs = x.length < 0 ? -x.length : x.length;
  std::vector<std::uint8_t> bytes(2 * static_cast<std::size_t>(limbs));
  for (int i = 0; i < limbs; ++i) {
    bytes[2 * i] = static_cast<std::uint8_t>(x.limbs[i]);
    bytes[2 * i + 1] = static_cast<std::uint8_t>(x.limbs[i] >> 8);
  }
  Bn value = FromLeBytes(bytes);
  if (x.length < 0) BN_set_negative(value.get(), 1);
  return value;
}

}  // namespace hx::offload::testing
