/*
 * Random OpenSSL numbers become little-endian operands, which go to the board through MathCall or
 * are packed as a wire request. The constructors fix the operands once, so that a Send can be
 * repeated on the same numbers. Only Multiplication computes the answer beforehand and compares
 * the board's with it.
 */
#include "board_calls.hpp"

#include "hx/devaccess/wire_layout.hpp"

namespace hx::testref {

using namespace devaccess;

std::pair<bool, std::uint32_t> BoardCount(const DeviceHandle& device) {
  std::uint32_t count = 0;
  const bool ok = DeviceIoControl(device, IOCTL_HX_GET_BOARD_COUNT, nullptr, 0, &count, sizeof count);
  return {ok, ok ? count : LastError()};
}

// The modulus n travels in the record's field w, the same layout MathCall uses.
wire::ControlRequest MathWireRequest(std::uint32_t operation, Operand& n, Operand& y, Operand& z, Operand& result) {
  HxMathRequest record{};
  record.w = n.Number();
  record.y = y.Number();
  record.z = z.Number();
  record.result = result.Number();
  record.operation = operation;
  wire::Marshaller marshaller(IOCTL_HX_MATH_REQUEST, &record, kHxMathRequestSize, kHxResultSize);
  return *marshaller.Marshal();
}

LongExponentiation::LongExponentiation(int modulusBits, int exponentBits) {
  Bn bn = RandomBn(modulusBits), be = RandomBn(exponentBits), bm = RandomBn(modulusBits - 96);
  // The modulus is made odd, as an RSA modulus is.
  BN_set_bit(bn.get(), 0);
  n = Operand::In(LeFromBn(bn.get()));
  e = Operand::In(LeFromBn(be.get()));
  m = Operand::In(LeFromBn(bm.get()));
}

bool LongExponentiation::Send(const DeviceHandle& device) {
  Operand out = Operand::Out(n.bits);
  return MathCall(device, HX_MATH_MOD_EXP, n, m, e, out);
}

Multiplication::Multiplication(int bits) : n_(RandomBn(bits)), a_(RandomBn(bits - 1)), b_(RandomBn(bits - 2)) {
  BN_set_bit(n_.get(), 0);
  BN_CTX* ctx = BN_CTX_new();
  Bn product = NewBn();
  BN_mod_mul(product.get(), a_.get(), b_.get(), n_.get(), ctx);
  BN_CTX_free(ctx);
  // Leading zero bytes are dropped below because Operand::Value drops them too; equal numbers
  // would otherwise compare unequal.
  expected_ = LeFromBn(product.get());
  while (!expected_.empty() && expected_.back() == 0) expected_.pop_back();
  n = Operand::In(LeFromBn(n_.get()));
  a = Operand::In(LeFromBn(a_.get()));
  b = Operand::In(LeFromBn(b_.get()));
  capacity_ = static_cast<std::uint32_t>(bits);
  result = Operand::Out(capacity_);
}

std::pair<bool, bool> Multiplication::Send(const DeviceHandle& device) {
  // MathCall overwrites result.bits with the answer's length, so each send must offer the full
  // capacity again.
  result.bits = capacity_;
  const bool called = MathCall(device, HX_MATH_MOD_MUL, n, a, b, result);
  return {called, called && result.Value(result.bits) == expected_};
}

}  // namespace hx::testref
