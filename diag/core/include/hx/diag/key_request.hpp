#pragma once
// The key request machinery of the board test page: operand pairs, the
// zero-filled 104-byte request buffer and the status values of hxdiag's tests.
#include <cstdint>
#include <cstring>

#include "hx/devaccess/records.hpp"

namespace hx::diag {

// An input operand: its bytes, least significant first, and its length in bits.
// Absent (optional operands, unused slots) when data is null or bits is 0.
struct NumberIn {
  const void* data = nullptr;
  std::int32_t bits = 0;
  bool present() const { return data != nullptr && bits != 0; }
};

// Status values of hxdiag's test code (Overview, Conventions): 0 success, -3 an output
// area smaller than the operation requires (refused before the board is asked), -1 a
// failed comparison, allocation or file error, else the board's result word. A send
// that fails returns kStatusSendFailed.
inline constexpr int kStatusOk = 0;
inline constexpr int kStatusFailed = -1;
inline constexpr int kStatusSendFailed = -2;
inline constexpr int kStatusCapacity = -3;

// A request record at the start of a zero-filled buffer of at least 104 bytes, so
// that the 104 bytes sent are always valid (HxRngRequest and HxMathRequest are
// shorter on the wire).
union KeyRequestRecord {
  devaccess::HxKeyRequest key;
  devaccess::HxMathRequest math;
  devaccess::HxRngRequest rng;
  std::uint8_t bytes[devaccess::kKeyRequestBufferSize];

  KeyRequestRecord() { std::memset(static_cast<void*>(this), 0, sizeof *this); }
};

// The log lines of submit_key_request.
inline constexpr const char* kKeyTestSuccessful = "Key test successful.  Time:  %.3f usecs";
inline constexpr const char* kKeyTestFailed = "Key test failed";

}  // namespace hx::diag
