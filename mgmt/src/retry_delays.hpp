#pragma once
// How long a client waits before it tries a driver again: the first retry after
// about the initial delay, each next one 1.6 times longer, at most the cap, each
// drawn within 20 % of its nominal value so that clients that lost the same driver
// do not all come back at the same instant.
#include <chrono>
#include <random>

namespace hx::mgmt {

struct RetryPolicy {
  std::chrono::milliseconds initial{1000};
  std::chrono::milliseconds cap{5000};
};

class RetryDelays {
 public:
  static constexpr double kGrowth = 1.6;
  static constexpr double kJitter = 0.2;

  explicit RetryDelays(RetryPolicy policy);
  // The delay before the next retry; each call grows the one after it.
  std::chrono::milliseconds Next();
  // The next retry comes after about the initial delay again.
  void Reset();

 private:
  RetryPolicy policy_;
  double nominal_;  // milliseconds
  std::minstd_rand random_;
};

}  // namespace hx::mgmt
