// The driver call deadline from HX_CALL_TIMEOUT_MS.
#include "hx/platform/call_timeout.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "hx/platform/settings.hpp"
#include "scoped_env.hpp"

namespace hx::platform::testing {
namespace {

// Runs each setting text through the deadline that callers get and through the two checks that
// report a problem. A refused text still yields a deadline of 5000 ms, so the value alone cannot
// tell a bad setting from an unset one; the checks can. ScopedEnv puts the variable back after
// each case.
TEST(PlatformCallTimeout, OnlyWholeMillisecondsInRangeAreAccepted) {
  // The bounds are tried from both sides: 1 and 3600000 pass, 0 and 3600001 do not. The
  // twenty-digit text exceeds 64 bits and must be refused, not wrapped or clamped.
  const struct {
    std::optional<std::string> setting;  // nullopt: unset
    long long ms;
    bool valid;
  } cases[] = {
      {std::nullopt, 5000, true},
      {"", 5000, true},
      {"250", 250, true},
      {"1", 1, true},
      {"3600000", 3600000, true},
      {"0", 5000, false},
      {"-5", 5000, false},
      {"abc", 5000, false},
      {"5s", 5000, false},
      {" 250", 5000, false},
      {"250\n", 5000, false},
      {"3600001", 5000, false},
      {"0x10", 5000, false},
      {"+250", 5000, false},
      {"99999999999999999999", 5000, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.setting ? "\"" + *c.setting + "\"" : "unset");
    ScopedEnv env("HX_CALL_TIMEOUT_MS", c.setting);
    EXPECT_EQ(CallTimeoutSetting().count(), c.ms);
    const std::optional<std::string> problem = CheckCallTimeout();
    EXPECT_EQ(!problem.has_value(), c.valid);
    EXPECT_EQ(!CheckSettings().has_value(), c.valid);
    if (problem) {
      EXPECT_NE(problem->find("HX_CALL_TIMEOUT_MS=\""), std::string::npos) << *problem;
      EXPECT_NE(problem->find("from 1 to 3600000"), std::string::npos) << *problem;
    }
  }
}

}  // namespace
}  // namespace hx::platform::testing
