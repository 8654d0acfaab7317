/*
 * Operands hold little-endian numbers padded to whole 32-bit words, together with a length in
 * bits. The request builders point a record at such operands, the Send functions pass it to the
 * driver and return both the call's outcome and the result word, and MathCall reduces the two to
 * one answer.
 */
#include "driver_client.hpp"

namespace hx::testref {

// Without a given length, the bits are counted from the highest nonzero byte. For the bytes 01 02
// 00, two are used, giving 16; the top byte 02 needs six shifts to reach 0x80, so bits is 10 and
// the buffer 4 bytes. Zero gives 0 bits and an empty buffer.
Operand Operand::In(const Bytes& le, std::uint32_t bits) {
  Operand op;
  op.bytes = le;
  if (bits == 0) {
    std::size_t used = le.size();
    while (used > 0 && le[used - 1] == 0) --used;
    bits = static_cast<std::uint32_t>(used * 8);
    if (used > 0)
      for (std::uint8_t top = le[used - 1]; !(top & 0x80); top <<= 1) --bits;
  }
  op.bits = bits;
  op.bytes.resize((bits + 31) / 32 * 4, 0);
  return op;
}

Operand Operand::Out(std::uint32_t capacityBits) {
  Operand op;
  op.bits = capacityBits;
  op.bytes.assign((capacityBits + 31) / 32 * 4, 0);
  return op;
}

Bytes Operand::Value(std::uint32_t resultBits) const {
  // The length is rounded up to bytes, so 10 bits read 2, and is capped at the buffer in case a
  // larger length is reported.
  Bytes v(bytes.begin(), bytes.begin() + std::min<std::size_t>(bytes.size(), (resultBits + 7) / 8));
  while (!v.empty() && v.back() == 0) v.pop_back();
  return v;
}

Sent SendKeyRequest(const devaccess::DeviceHandle& device, devaccess::HxKeyRequest& request) {
  Sent sent;
  sent.called = devaccess::DeviceIoControl(device, devaccess::IOCTL_HX_KEY_REQUEST, &request,
                                           devaccess::kHxKeyRequestSize, &sent.result, sizeof sent.result);
  return sent;
}

devaccess::HxKeyRequest RsaModExpRequest(Operand& output, Operand& input, Operand& modulus, Operand& exponent) {
  devaccess::HxKeyRequest request{};
  request.opcode = devaccess::HX_OP_RSA_MOD_EXP;
  request.rsa.output = output.Number();
  request.rsa.input = input.Number();
  request.rsa.modulus = modulus.Number();
  request.rsa.exponent = exponent.Number();
  return request;
}

devaccess::HxKeyRequest RsaModExpCrtRequest(Operand& output, Operand& input, Operand& p, Operand& q, Operand& dp,
                                            Operand& dq, Operand& pinv) {
  devaccess::HxKeyRequest request{};
  request.opcode = devaccess::HX_OP_RSA_MOD_EXP_CRT;
  request.rsa.output = output.Number();
  request.rsa.input = input.Number();
  request.rsa.p = p.Number();
  request.rsa.q = q.Number();
  request.rsa.dp = dp.Number();
  request.rsa.dq = dq.Number();
  request.rsa.pinv = pinv.Number();
  return request;
}

Sent SendMathRequest(const devaccess::DeviceHandle& device, devaccess::HxMathRequest& request, std::uint32_t size) {
  Sent sent;
  sent.called = devaccess::DeviceIoControl(device, devaccess::IOCTL_HX_MATH_REQUEST, &request, size, &sent.result,
                                           sizeof sent.result);
  return sent;
}

bool MathCall(const devaccess::DeviceHandle& device, std::uint32_t operation, Operand& n, Operand& y, Operand& z,
              Operand& result) {
  devaccess::HxMathRequest request{};
  request.w = n.Number();
  request.y = y.Number();
  request.z = z.Number();
  request.result = result.Number();
  request.operation = operation;
  const Sent sent = SendMathRequest(device, request);
  // The call can succeed while the board reports an error in its result word, so both are checked;
  // on failure result.bits is untouched.
  if (!sent.called || sent.result.result != devaccess::kResultOk) return false;
  // The answer's length comes back in the request record itself.
  result.bits = request.result.bits;
  return true;
}

}  // namespace hx::testref
