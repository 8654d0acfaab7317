#pragma once
// Records the calls of two event callbacks (the library takes plain function
// pointers, so the record is process-wide) and lets a test wait for them.
#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "hx/mgmt/tmx_hx.h"

namespace hx::mgmt::testing {

struct Delivery {
  char callback;  // 'A' or 'B'
  std::uint32_t code;
  std::string text;
  bool operator==(const Delivery&) const = default;
};
inline void PrintTo(const Delivery& d, std::ostream* out) {
  *out << d.callback << "(" << d.code << ", \"" << d.text << "\")";
}

namespace recorder {

// The two callbacks to register.
std::uint32_t CallbackA(std::uint32_t code, const char* text);
std::uint32_t CallbackB(std::uint32_t code, const char* text);

void Reset();
// Runs inside every callback call, after the call is recorded.
void SetHook(std::function<void()> hook);
// The calls so far, once there are at least `count` of them; fails the test (and
// returns what there is) when they do not come within a generous deadline.
std::vector<Delivery> AwaitCount(std::size_t count);
std::vector<Delivery> Calls();

}  // namespace recorder
}  // namespace hx::mgmt::testing
