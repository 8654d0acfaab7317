/*
 * The constructor works out the product with OpenSSL and keeps it without high zero bytes, the
 * form in which Operand::Value returns the board's answer for Send to compare.
 */
#include "checked_multiplication.hpp"

namespace hx::testref {

Multiplication::Multiplication(int bits) : n_(RandomBn(bits)), a_(RandomBn(bits - 1)), b_(RandomBn(bits - 2)) {
  BN_set_bit(n_.get(), 0);
  BN_CTX* ctx = BN_CTX_new();
  Bn product = NewBn();
  BN_mod_mul(product.get(), a_.get(), b_.get(), n_.get(), ctx);
  BN_CTX_free(ctx);
  expected_ = LeFromBn(product.get());
  while (!expected_.empty() && expected_.back() == 0) expected_.pop_back();
  n = Operand::In(LeFromBn(n_.get()));
  a = Operand::In(LeFromBn(a_.get()));
  b = Operand::In(LeFromBn(b_.get()));
  capacity_ = static_cast<std::uint32_t>(bits);
  result = Operand::Out(capacity_);
}

std::pair<bool, bool> Multiplication::Send(const devaccess::DeviceHandle& device) {
  // A successful call leaves the answer's length here; without the reset a repeated send would
  // offer a smaller result area.
  result.bits = capacity_;
  const bool called = MathCall(device, devaccess::HX_MATH_MOD_MUL, n, a, b, result);
  return {called, called && result.Value(result.bits) == expected_};
}

}  // namespace hx::testref
