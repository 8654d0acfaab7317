/*
 * Holds a duration as days, hours, minutes and seconds and counts it down to zero one second at a
 * time.
 */
#include "hx/diag/test_time.hpp"

#include "hx/diag/log_format.hpp"

namespace hx::diag {

std::uint32_t TestTime::TotalSeconds() const { return ((days * 24 + hours) * 60 + minutes) * 60 + seconds; }

void TestTime::CountDown() {
  if (TotalSeconds() == 0) return;
  if (seconds > 0) {
    --seconds;
    return;
  }
  // Borrow from the next larger field: 1:00:00:00 becomes 0:23:59:59. The zero test above ensures
  // that days is at least 1 when the borrow reaches it.
  seconds = 59;
  if (minutes > 0) {
    --minutes;
    return;
  }
  minutes = 59;
  if (hours > 0) {
    --hours;
    return;
  }
  hours = 23;
  --days;
}

std::string TestTime::ToString() const { return Format("%u:%02u:%02u:%02u", days, hours, minutes, seconds); }

}  // namespace hx::diag
