// What libhxd6pm's collect entry point answers to each kind of query, and that it
// leaves the query text as it was.
#include <gtest/gtest.h>

#include "perf_client.hpp"
#include "test_daemon.hpp"

namespace hx::perf::testing {
namespace {

constexpr std::uint32_t kObjectIndex = 1848;

TEST(Hxd6pmQuery, EachQueryKindSelectsTheObjectOrNothing) {
  hx::testing::TestRegistry registry;
  PrivatePerfBlock block;
  RegisterTitleIndices(kObjectIndex, kObjectIndex + 1);
  hx::testing::TestDaemon daemon;
  PerfClient client;
  ASSERT_EQ(client.Open(), 0u);
  const struct {
    const char* query;
    bool selected;
  } cases[] = {
      {"Global", true},
      {"Costly", false},
      {"Foreign", false},
      {"Foreign Global", false},  // "Foreign" wins even together with "Global"
      {"Global Costly", false},
      {"xForeignx", false},
      {"1848", true},
      {"238 1848 1850", true},   // the object's index among others
      {"238  1848", true},       // runs of spaces
      {"238 1850 1852", false},  // the counters' indices do not select the object
      {"18480", false},
      {"1848x 184", false},  // tokens that are not numbers select nothing
      {"99999999999999999999 1848", true},
      {"", false},
      {"global", false},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(std::string("query \"") + k.query + "\"");
    const Collected c = client.Collect(2048, k.query);
    EXPECT_EQ(c.status, 0u);
    EXPECT_EQ(c.objects, k.selected ? 1u : 0u);
    EXPECT_EQ(c.bytes, k.selected ? 456u : 0u);
    EXPECT_TRUE(c.queryKept);
  }
  const Collected none = client.CollectWithNullQuery(2048);
  EXPECT_EQ(none.status, 0u);
  EXPECT_EQ(none.objects, 0u);
}

TEST(Hxd6pmQuery, TooLittleRoomIsReportedOnlyForASelectingQuery) {
  hx::testing::TestRegistry registry;
  PrivatePerfBlock block;
  RegisterTitleIndices(kObjectIndex, kObjectIndex + 1);
  hx::testing::TestDaemon daemon;
  PerfClient client;
  ASSERT_EQ(client.Open(), 0u);
  EXPECT_EQ(client.Collect(10, "Global").status, 234u);
  EXPECT_EQ(client.Collect(10, "1848").status, 234u);
  EXPECT_EQ(client.Collect(10, "Costly").status, 0u);
  EXPECT_EQ(client.Collect(10, "1850").status, 0u);
}

}  // namespace
}  // namespace hx::perf::testing
