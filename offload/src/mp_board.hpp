#pragma once
// Modular multiplication and exponentiation on the board, one math request per
// multiplication.
#include "board_device.hpp"
#include "mp_int.hpp"

namespace hx::offload {

// a <- a * b mod m by one IOCTL_HX_MATH_REQUEST. True on success; on failure a is
// left unchanged.
bool MpModMulBoard(MathDevice& device, MpInt& a, const MpInt& b, const MpInt& m);

// x <- x^e mod m by right-to-left square-and-multiply with MpModMulBoard. True on
// success; after a failure x holds a partial product. e = 0 gives x = 1 (not
// reduced) without a request.
bool MpModExpBoard(MathDevice& device, MpInt& x, const MpInt& e, const MpInt& m);

}  // namespace hx::offload
