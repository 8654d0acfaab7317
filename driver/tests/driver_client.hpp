#pragma once
// Small helpers that fill driver records the way the suite's callers do and send
// them to a device, for the driver's tests.
#include <cstdint>
#include <optional>
#include <vector>

#include "hx/devaccess/control_codes.hpp"
#include "hx/devaccess/device.hpp"
#include "hx/devaccess/records.hpp"

namespace hx::testref {

using Bytes = std::vector<std::uint8_t>;

// A number the request points at; outputs get a zeroed area of `capacityBits`.
struct Operand {
  Bytes bytes;
  std::uint32_t bits = 0;
  static Operand In(const Bytes& le, std::uint32_t bits = 0);  // bits 0: the value's own length
  static Operand Out(std::uint32_t capacityBits);
  devaccess::HxNumber Number() { return {bits, bytes.empty() ? nullptr : bytes.data()}; }
  Bytes Value(std::uint32_t resultBits) const;  // the first ceil(bits/8) bytes, trimmed of zeros
};

struct Sent {
  bool called = false;
  devaccess::HxResult result{};
};

Sent SendKeyRequest(const devaccess::DeviceHandle& device, devaccess::HxKeyRequest& request);
// A plain RSA key request (HX_OP_RSA_MOD_EXP): output = input^exponent mod modulus.
devaccess::HxKeyRequest RsaModExpRequest(Operand& output, Operand& input, Operand& modulus, Operand& exponent);
// A CRT key request: output = input^d mod pq from p, q, dp, dq and pinv = p^-1 mod q.
devaccess::HxKeyRequest RsaModExpCrtRequest(Operand& output, Operand& input, Operand& p, Operand& q, Operand& dp,
                                            Operand& dq, Operand& pinv);
Sent SendMathRequest(const devaccess::DeviceHandle& device, devaccess::HxMathRequest& request,
                     std::uint32_t size = devaccess::kHxMathRequestSize);
// One math request with modulus N and operands Y and Z; true when the board answered
// it without error, and then `result.bits` is the length the board wrote back.
bool MathCall(const devaccess::DeviceHandle& device, std::uint32_t operation, Operand& n, Operand& y, Operand& z,
              Operand& result);

}  // namespace hx::testref
