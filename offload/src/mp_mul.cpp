// Schoolbook multiplication of MpInt numbers.
#include <algorithm>
#include <cstring>

#include "mp_int.hpp"
#include "mp_scratch.hpp"

namespace hx::offload {

namespace {

// The rows of the schoolbook run on 64-bit words (four limbs each), which gives the
// same product as limb by limb at a sixteenth of the multiplications.
constexpr int kLimbsPerWord = 4;
constexpr int kMaxWords = (kMpScratchLimbs + kLimbsPerWord - 1) / kLimbsPerWord;

int Pack(const MpInt& x, int limbs, std::uint64_t* words) {
  const int count = (limbs + kLimbsPerWord - 1) / kLimbsPerWord;
  std::fill_n(words, count, std::uint64_t{0});
  for (int i = 0; i < limbs; ++i) words[i / kLimbsPerWord] |= std::uint64_t{x.limbs[i]} << (16 * (i % kLimbsPerWord));
  return count;
}

}  // namespace

void MpMul(const MpInt& a, MpInt& b) {
  const int sign = MpSign(a) * MpSign(b);
  if (sign == 0) {
    b.length = 0;
    return;
  }
  const int la = detail::Magnitude(a);
  const int lb = detail::Magnitude(b);
  detail::RequireScratch(static_cast<long long>(la) + lb);

  std::uint64_t wa[kMaxWords], wb[kMaxWords], product[2 * kMaxWords] = {};
  const int na = Pack(a, la, wa);
  const int nb = Pack(b, lb, wb);
  // The highest non-zero limb of b: the last row the schoolbook multiplies.
  int lastRow = lb - 1;
  while (b.limbs[lastRow] == 0) --lastRow;
  for (int j = 0; j < nb; ++j) {
    if (wb[j] == 0) continue;
    unsigned __int128 carry = 0;
    for (int i = 0; i < na; ++i) {
      carry += static_cast<unsigned __int128>(wa[i]) * wb[j] + product[i + j];
      product[i + j] = static_cast<std::uint64_t>(carry);
      carry >>= 64;
    }
    product[j + na] = static_cast<std::uint64_t>(carry);
  }

  detail::MpScratch limbs;
  std::uint16_t* t = limbs.storage.data();
  for (int i = 0; i < la + lb; ++i)
    t[i] = static_cast<std::uint16_t>(product[i / kLimbsPerWord] >> (16 * (i % kLimbsPerWord)));
  // The limb-by-limb schoolbook leaves its last row's carry as the top limb, and
  // drops that limb when the carry is zero.
  const std::uint16_t lastCarry = t[lastRow + la];
  const int length = la + lb - (lastCarry == 0 ? 1 : 0);
  std::memcpy(b.limbs, t, sizeof(std::uint16_t) * length);
  b.length = sign * length;
}

}  // namespace hx::offload
