// Board-side modular multiplication and exponentiation.
#include "mp_board.hpp"

#include <cstring>

#include "mp_scratch.hpp"

namespace hx::offload {

namespace {

devaccess::HxNumber Operand(const MpInt& x) {
  return {static_cast<std::uint32_t>(detail::Magnitude(x)) * 16u, x.limbs};
}

}  // namespace

bool MpModMulBoard(MathDevice& device, MpInt& a, const MpInt& b, const MpInt& m) {
  const int modulusLimbs = detail::Magnitude(m);
  detail::RequireScratch(modulusLimbs);
  detail::MpScratch product;

  // Zeroed whole, padding included, once: the derivation sends these by the ten thousand.
  HxMathRequest request;  // NOLINT(cppcoreguidelines-pro-type-member-init)
  std::memset(&request, 0, sizeof request);
  request.w = Operand(m);
  request.y = Operand(a);
  request.z = Operand(b);
  const std::uint32_t capacityBits = static_cast<std::uint32_t>(modulusLimbs) * 16u;
  request.result = {capacityBits, product.storage.data()};
  request.operation = devaccess::HX_MATH_MOD_MUL;

  HxResult reply{};
  if (!device.SubmitMath(request, reply) || reply.result != devaccess::kResultOk) return false;
  // A length beyond the capacity we promised cannot be a product mod m.
  if (request.result.bits > capacityBits) return false;
  const int limbs = static_cast<int>((request.result.bits + 15) / 16);
  std::memcpy(a.limbs, product.storage.data(), sizeof(std::uint16_t) * limbs);
  a.length = limbs;
  return true;
}

bool MpModExpBoard(MathDevice& device, MpInt& x, const MpInt& e, const MpInt& m) {
  detail::RequireScratch(detail::Magnitude(x));
  detail::MpScratch base;
  MpCopy(x, base.number);
  MpSetInt(1, x);
  const int bits = MpBitLength(e);
  for (int i = 0; i < bits; ++i) {
    if (MpTestBit(e, i) && !MpModMulBoard(device, x, base.number, m)) return false;
    if (i == bits - 1) break;
    if (!MpModMulBoard(device, base.number, base.number, m)) return false;
  }
  return true;
}

}  // namespace hx::offload
