#pragma once
// A x B mod N on the board, checked against OpenSSL: a math request whose answer
// tells whether it was computed for this caller's operands.
#include <cstdint>
#include <utility>

#include "driver_client.hpp"
#include "hx/devaccess/device.hpp"
#include "ossl_reference.hpp"

namespace hx::testref {

class Multiplication {
 public:
  explicit Multiplication(int bits);
  // Sends it; the call's outcome, and whether the result is OpenSSL's.
  std::pair<bool, bool> Send(const devaccess::DeviceHandle& device);
  Operand n, a, b, result;

 private:
  Bn n_, a_, b_;
  Bytes expected_;
  std::uint32_t capacity_ = 0;
};

}  // namespace hx::testref
