#include "hx/engines/rng.hpp"

#include <gtest/gtest.h>

namespace hx::engines {
namespace {

TEST(RandomBits, SizeIsWholeBytesWithExcessHighBitsClear) {
  const std::uint32_t lengths[] = {0, 1, 7, 8, 9, 13, 32, 160, 1023, 4096};
  for (std::uint32_t bits : lengths) {
    SCOPED_TRACE(::testing::Message() << bits << " bits");
    // Several draws, so that a top byte that is never masked would show.
    for (int draw = 0; draw < 16; ++draw) {
      const auto value = RandomBits(bits);
      ASSERT_TRUE(value);
      ASSERT_EQ(value->size(), (bits + 7) / 8);
      if (bits % 8 != 0) {
        EXPECT_EQ(value->back() >> (bits % 8), 0);
      }
    }
  }
}

TEST(RandomBits, DrawsDifferAndUseEveryBit) {
  const auto first = RandomBits(256);
  const auto second = RandomBits(256);
  ASSERT_TRUE(first && second);
  EXPECT_NE(*first, *second);
  // Over many 13-bit draws each of the 13 bits shows up set.
  unsigned seen = 0;
  for (int i = 0; i < 64; ++i) {
    const auto v = RandomBits(13);
    ASSERT_TRUE(v);
    seen |= static_cast<unsigned>((*v)[0]) | (static_cast<unsigned>((*v)[1]) << 8);
  }
  EXPECT_EQ(seen, 0x1FFFu);
}

}  // namespace
}  // namespace hx::engines
