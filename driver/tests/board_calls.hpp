#pragma once
// Board requests that the driver's tests send again and again: a board count, a
// multiplication checked against OpenSSL, and a long exponentiation that keeps a
// worker busy.
#include <cstdint>
#include <string>
#include <utility>

#include "daemon_probe.hpp"
#include "driver_client.hpp"
#include "hx/devaccess/wire_protocol.hpp"
#include "ossl_reference.hpp"

namespace hx::testref {

// The default boards, computed on by one worker.
inline const std::string kOneWorker = std::string(kDefaultBoardsToml) + "[limits]\nworkers = 1\n";

// Whether the call succeeded, and the count or else the call's error.
std::pair<bool, std::uint32_t> BoardCount(const devaccess::DeviceHandle& device);

// A math request on these operands as it travels to the daemon (a control request
// whose buffers carry the operands and the result area).
wire::ControlRequest MathWireRequest(std::uint32_t operation, Operand& n, Operand& y, Operand& z, Operand& result);

// M^E mod N, with 4096-bit operands unless told otherwise: a long request.
struct LongExponentiation {
  explicit LongExponentiation(int modulusBits = 4096, int exponentBits = 4096);
  bool Send(const devaccess::DeviceHandle& device);
  Operand n, e, m;
};

// A x B mod N on the board, checked against OpenSSL.
class Multiplication {
 public:
  explicit Multiplication(int bits);
  // Sends it; the call's outcome, and whether the result is OpenSSL's.
  std::pair<bool, bool> Send(const devaccess::DeviceHandle& device);
  const Bytes& expected() const { return expected_; }
  Operand n, a, b, result;

 private:
  Bn n_, a_, b_;
  Bytes expected_;
  std::uint32_t capacity_ = 0;
};

}  // namespace hx::testref
