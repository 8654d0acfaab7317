// The minimum version of libtmx_hx the sub-agent accepts.
#include <gtest/gtest.h>

#include "tmx_binding.hpp"

namespace hx::snmpagent {
namespace {

TEST(TmxVersion, AtLeastOneThreeThreeComparedPartByPart) {
  struct Case {
    TmxVersion version;
    bool accepted;
  };
  // The parts of 0xFFFFFFFF would outweigh the minimum if the parts were summed or carried into
  // each other: 1.2.4294967295 must lose at its second part, 2 against 3, before the third part
  // counts.
  for (const Case& c : {Case{{1, 3, 3}, true}, Case{{1, 3, 4}, true}, Case{{1, 4, 0}, true}, Case{{2, 0, 0}, true},
                        Case{{1, 3, 2}, false}, Case{{1, 2, 9}, false}, Case{{0, 9, 9}, false},
                        Case{{0, 0xFFFFFFFFu, 0xFFFFFFFFu}, false}, Case{{1, 2, 0xFFFFFFFFu}, false}}) {
    EXPECT_EQ(VersionAtLeast(c.version, kMinimumTmxVersion), c.accepted)
        << c.version[0] << "." << c.version[1] << "." << c.version[2];
  }
}

}  // namespace
}  // namespace hx::snmpagent
