// libtmx_hx.so when its driver goes away: a failed initialisation leaves no board
// list behind (the boards it read before are not reported as present), and the list
// comes back with the driver.
#include <gtest/gtest.h>

#include <cstring>

#include "loaded_tmx_hx.hpp"
#include "test_daemon.hpp"

namespace hx::mgmt::testing {
namespace {

using hx::testing::TestDaemon;

// Three boards: more than none, fewer than the default.
constexpr const char* kThreeBoards = R"(
[[board]]
type = 0x0600
bus = 2
device = 11

[[board]]
type = 0x0610
slot = 4

[[board]]
type = 0x0350
bus = 3
device = 1
)";

std::uint32_t BoardsReported(const LoadedTmxHx& tmx) {
  std::uint32_t count = 77;
  EXPECT_EQ(tmx.GetNumPhy(&count), 0u);
  return count;
}

TEST(TmxHxOutage, AFailedInitialisationAfterTheDriverWentAwayReportsNoBoards) {
  struct Case {
    const char* what;
    bool kill;
  };
  for (const Case& c : {Case{"stopped", false}, Case{"killed", true}}) {
    SCOPED_TRACE(c.what);
    TestDaemon daemon(kThreeBoards);
    LoadedTmxHx tmx;
    ASSERT_EQ(tmx.Initialize(), 0u);
    ASSERT_EQ(BoardsReported(tmx), 3u);

    if (c.kill) {
      daemon.Kill();
    } else {
      daemon.Stop();
    }
    EXPECT_EQ(tmx.Initialize(), TMX_STATUS_NO_DEVICE);
    EXPECT_EQ(BoardsReported(tmx), 0u) << "the boards of the driver that went away are still reported";
    TmxPhyHx untouched[3];
    std::memset(untouched, 0xA5, sizeof untouched);
    TmxPhyHx boards[3];
    std::memcpy(boards, untouched, sizeof boards);
    EXPECT_EQ(tmx.GetAllPhy(boards, 3), 0u);
    EXPECT_EQ(std::memcmp(boards, untouched, sizeof boards), 0) << "records of absent boards were written";

    daemon.Start();
    ASSERT_EQ(tmx.Initialize(), 0u);
    EXPECT_EQ(BoardsReported(tmx), 3u);
    EXPECT_EQ(tmx.Uninitialize(), 0u);
  }
}

}  // namespace
}  // namespace hx::mgmt::testing
