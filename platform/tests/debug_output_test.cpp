// The debug output channel's stderr copy (HX_DEBUG=1).
#include "hx/platform/debug_output.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "child_process.hpp"
#include "scoped_env.hpp"

namespace hx::platform::testing {
namespace {

// Captures what DebugOutput writes to stderr and compares it under several settings of HX_DEBUG
// and with many threads writing at once. The variable is set inside the function handed to
// StderrOf, so the setting covers just the captured call.
std::string StderrWithDebugSetting(std::optional<std::string> setting, std::string_view message) {
  return StderrOf([&] {
    ScopedEnv debug("HX_DEBUG", setting);
    DebugOutput(message);
  });
}

TEST(PlatformDebugOutput, GoesToStderrOnlyWhenHxDebugIsOne) {
  EXPECT_EQ(StderrWithDebugSetting("1", "Hxmodexp:  exception occurred in OffloadModExpo"),
            "helixor: Hxmodexp:  exception occurred in OffloadModExpo\n");
  // A message that ends its own line gets no second line end.
  EXPECT_EQ(StderrWithDebugSetting("1", "Hxmodexp:  Error occurred in GetCrtParams.  x\n"),
            "helixor: Hxmodexp:  Error occurred in GetCrtParams.  x\n");
  // Unset, 0, empty and another word must all keep stderr quiet, so a setting that merely exists
  // is not enough.
  for (std::optional<std::string> off : {std::optional<std::string>(), std::optional<std::string>("0"),
                                         std::optional<std::string>(""), std::optional<std::string>("yes")}) {
    EXPECT_EQ(StderrWithDebugSetting(off, "quiet"), "") << (off ? *off : "unset");
  }
}

TEST(PlatformDebugOutput, MessagesFromManyThreadsStayWhole) {
  constexpr int kThreads = 8;
  constexpr int kMessages = 200;
  const std::string captured = StderrOf([] {
    ScopedEnv debug("HX_DEBUG", "1");
    // Declared after debug and therefore destroyed first: each jthread joins as it goes, so
    // HX_DEBUG stays set until the last message is out.
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([t] {
        for (int i = 0; i < kMessages; ++i) {
          // The dots mark the end of a message, so a line that was cut short fails the check on
          // its ending.
          DebugOutput("thread " + std::to_string(t) + " message " + std::to_string(i) + std::string(100, '.'));
        }
      });
    }
  });
  std::istringstream lines(captured);
  std::set<std::string> seen;
  for (std::string line; std::getline(lines, line);) {
    ASSERT_TRUE(line.starts_with("helixor: thread ")) << line;
    ASSERT_TRUE(line.ends_with(std::string(100, '.'))) << line;
    seen.insert(line);
  }
  // Thread and message numbers make each text unique, so 8 * 200 = 1600 different lines are
  // expected; a lost message, or two joined on one line, lowers the count.
  EXPECT_EQ(seen.size(), static_cast<std::size_t>(kThreads * kMessages));
}

}  // namespace
}  // namespace hx::platform::testing
