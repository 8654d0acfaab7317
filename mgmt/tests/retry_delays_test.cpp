// The delays between a client's tries: about the initial delay first, 1.6 times
// longer each time, never above the cap, spread by up to 20 % either way.
#include <gtest/gtest.h>

#include <set>

#include "retry_delays.hpp"

namespace hx::mgmt::testing {
namespace {

using std::chrono::milliseconds;

TEST(RetryDelaysTest, GrowFromTheInitialDelayToTheCapWithinTheirSpread) {
  const RetryPolicy policy{milliseconds(1000), milliseconds(5000)};
  const double nominal[] = {1000, 1600, 2560, 4096, 5000, 5000, 5000};
  std::set<long long> firsts;
  for (int trial = 0; trial < 100; ++trial) {
    RetryDelays delays(policy);
    for (std::size_t k = 0; k < std::size(nominal); ++k) {
      const long long drawn = delays.Next().count();
      SCOPED_TRACE(k);
      EXPECT_GE(drawn, static_cast<long long>(nominal[k] * 0.8) - 1);
      EXPECT_LE(drawn, std::min(static_cast<long long>(nominal[k] * 1.2), 5000LL));
      if (k == 0) firsts.insert(drawn);
    }
    delays.Reset();
    const long long again = delays.Next().count();
    EXPECT_GE(again, 799);
    EXPECT_LE(again, 1200);
  }
  EXPECT_GT(firsts.size(), 10u) << "the delays are not spread";
}

}  // namespace
}  // namespace hx::mgmt::testing
