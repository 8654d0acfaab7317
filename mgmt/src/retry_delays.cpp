/*
 * Draws random waiting times around a nominal delay that grows until it reaches the cap.
 */
#include "retry_delays.hpp"

#include <algorithm>

namespace hx::mgmt {

RetryDelays::RetryDelays(RetryPolicy policy)
    : policy_(policy), nominal_(static_cast<double>(policy.initial.count())), random_(std::random_device{}()) {}

std::chrono::milliseconds RetryDelays::Next() {
  const double cap = static_cast<double>(policy_.cap.count());
  std::uniform_real_distribution<double> spread(1.0 - kJitter, 1.0 + kJitter);
  // By default the nominal delays run 1000, 1600, 2560, 4096, then 5000 ms. The cap applies after
  // the spread, so at 5000 the draw lies between 4000 and 5000.
  const double drawn = std::min(nominal_ * spread(random_), cap);
  nominal_ = std::min(nominal_ * kGrowth, cap);
  return std::chrono::milliseconds(static_cast<long long>(drawn));
}

void RetryDelays::Reset() { nominal_ = static_cast<double>(policy_.initial.count()); }

}  // namespace hx::mgmt
