#pragma once
// Helpers shared by the MpInt operations: scratch numbers and magnitude views.
#include <array>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>

#include "mp_int.hpp"

namespace hx::offload::detail {

// A number over a fixed local buffer of kMpScratchLimbs limbs.
struct MpScratch {
  MpScratch() = default;
  MpScratch(const MpScratch&) = delete;
  MpScratch& operator=(const MpScratch&) = delete;

  std::array<std::uint16_t, kMpScratchLimbs> storage;
  MpInt number{0, storage.data()};
};

// Refuses a value of `limbs` limbs that a scratch number could not hold.
inline void RequireScratch(long long limbs) {
  if (limbs > kMpScratchLimbs) throw std::length_error("hxmodex: operand exceeds the scratch number size");
}

inline int Magnitude(const MpInt& x) { return x.length < 0 ? -x.length : x.length; }

// Limbs in use without zero top limbs.
inline int SignificantLimbs(const MpInt& x) {
  int n = Magnitude(x);
  while (n > 0 && x.limbs[n - 1] == 0) --n;
  return n;
}

// -1, 0, +1 comparing |a| with |b|.
inline int CompareMagnitudes(const MpInt& a, const MpInt& b) {
  const int la = SignificantLimbs(a);
  const int lb = SignificantLimbs(b);
  if (la != lb) return la < lb ? -1 : 1;
  for (int i = la - 1; i >= 0; --i) {
    if (a.limbs[i] != b.limbs[i]) return a.limbs[i] < b.limbs[i] ? -1 : 1;
  }
  return 0;
}

// A descriptor of the constant `value` (a single limb).
struct MpSmall {
  explicit MpSmall(std::uint16_t v) : limb(v), number{v == 0 ? 0 : 1, &limb} {}
  MpSmall(const MpSmall&) = delete;
  MpSmall& operator=(const MpSmall&) = delete;
  std::uint16_t limb;
  MpInt number;
};

}  // namespace hx::offload::detail
