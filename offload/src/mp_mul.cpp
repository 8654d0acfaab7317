// Schoolbook multiplication of MpInt numbers.
#include <algorithm>
#include <cstring>

#include "mp_int.hpp"
#include "mp_scratch.hpp"

namespace hx::offload {

void MpMul(const MpInt& a, MpInt& b) {
  const int sign = MpSign(a) * MpSign(b);
  if (sign == 0) {
    b.length = 0;
    return;
  }
  const int la = detail::Magnitude(a);
  const int lb = detail::Magnitude(b);
  detail::RequireScratch(static_cast<long long>(la) + lb);

  detail::MpScratch product;
  std::uint16_t* t = product.storage.data();
  std::fill_n(t, la + lb, std::uint16_t{0});
  std::uint32_t lastCarry = 0;
  for (int j = 0; j < lb; ++j) {
    const std::uint32_t factor = b.limbs[j];
    if (factor == 0) continue;
    std::uint32_t carry = 0;
    for (int i = 0; i < la; ++i) {
      const std::uint32_t cell = std::uint32_t{a.limbs[i]} * factor + t[i + j] + carry;
      t[i + j] = static_cast<std::uint16_t>(cell);
      carry = cell >> 16;
    }
    t[j + la] = static_cast<std::uint16_t>(carry);
    lastCarry = carry;
  }
  const int length = la + lb - (lastCarry == 0 ? 1 : 0);
  std::memcpy(b.limbs, t, sizeof(std::uint16_t) * length);
  b.length = sign * length;
}

}  // namespace hx::offload
