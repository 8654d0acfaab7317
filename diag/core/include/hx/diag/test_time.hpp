#pragma once
// The run time of a throughput test as its four fields show it, and the one-second
// countdown of those fields.
#include <cstdint>
#include <string>

namespace hx::diag {

struct TestTime {
  std::uint32_t days = 0;
  std::uint32_t hours = 0;
  std::uint32_t minutes = 0;
  std::uint32_t seconds = 0;

  // ((days × 24 + hours) × 60 + minutes) × 60 + seconds
  std::uint32_t TotalSeconds() const;
  // One second less: seconds, borrowing from minutes, then hours, then days, each
  // wrapping to 59, 59 and 23. Nothing happens at 0.
  void CountDown();
  // "D:HH:MM:SS"
  std::string ToString() const;

  bool operator==(const TestTime&) const = default;
};

}  // namespace hx::diag
