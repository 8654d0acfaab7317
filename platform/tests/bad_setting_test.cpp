// A bad environment setting, read by a library, is told once on the debug channel.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "child_process.hpp"
#include "hx/platform/call_timeout.hpp"
#include "hx/platform/os_version.hpp"
#include "scoped_env.hpp"

namespace hx::platform::testing {
namespace {

// Each case runs in a forked child whose stderr is captured, where a library function reads a
// malformed variable five times. The captured text must hold the bad value once, so a notice
// repeated on every read fails the test, and so does silence. A new child per case keeps what one
// case leaves in memory away from the next.
TEST(PlatformBadSetting, ABadSettingIsReportedOnceOnTheDebugChannel) {
  const struct {
    const char* variable;
    const char* value;
    std::function<void()> read;
    std::vector<std::string> told;
  } cases[] = {
      {"HX_OS_VERSION", "win98", [] { (void)IsWindowsXpOrLater(); }, {"HX_OS_VERSION=\"win98\""}},
      {"HX_CALL_TIMEOUT_MS",
       "abc",
       [] { (void)CallTimeoutSetting(); },
       {"HX_CALL_TIMEOUT_MS=\"abc\" is not a driver call deadline", "calls wait 5000 ms"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.variable);
    const std::string captured = StderrOf([&c] {
      ScopedEnv debug("HX_DEBUG", "1");
      ScopedEnv env(c.variable, c.value);
      for (int i = 0; i < 5; ++i) c.read();
    });
    const std::string value = c.value;
    std::size_t count = 0;
    // The value stands once in a notice such as HX_OS_VERSION="win98", so its hits count the
    // notices: one per read would give 5.
    for (std::size_t at = captured.find(value); at != std::string::npos; at = captured.find(value, at + 1)) ++count;
    EXPECT_EQ(count, 1u) << captured;
    for (const std::string& text : c.told) EXPECT_NE(captured.find(text), std::string::npos) << captured;
  }
}

}  // namespace
}  // namespace hx::platform::testing
