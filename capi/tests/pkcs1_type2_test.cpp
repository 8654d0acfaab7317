// PKCS #1 v1.5 block type 2 on its own: what a padded block holds, and which blocks
// give their message back.
#include "pkcs1_type2.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace hx::capi::detail {
namespace {

using Bytes = std::vector<std::uint8_t>;

TEST(Pkcs1Type2, PaddingIsZeroTwoRandomNonZeroZeroMessage) {
  const Bytes message = {0x00, 0x01, 0x02, 0x00, 0xFF};
  for (const std::size_t blockBytes : {std::size_t{16}, std::size_t{64}, std::size_t{256}}) {
    Bytes block(blockBytes);
    ASSERT_TRUE(Pkcs1Type2Pad(message, block));
    const std::size_t separator = blockBytes - message.size() - 1;
    EXPECT_EQ(block[0], 0x00);
    EXPECT_EQ(block[1], 0x02);
    EXPECT_TRUE(std::none_of(block.begin() + 2, block.begin() + static_cast<std::ptrdiff_t>(separator),
                             [](std::uint8_t b) { return b == 0; }));
    EXPECT_EQ(block[separator], 0x00);
    EXPECT_TRUE(std::equal(message.begin(), message.end(), block.begin() + static_cast<std::ptrdiff_t>(separator) + 1));
    EXPECT_EQ(Pkcs1Type2MessageOffset(block), separator + 1);
  }
  Bytes tooShort(message.size() + kPkcs1Overhead - 1);
  EXPECT_FALSE(Pkcs1Type2Pad(message, tooShort));
  Bytes exact(message.size() + kPkcs1Overhead);
  EXPECT_TRUE(Pkcs1Type2Pad(message, exact));
}

TEST(Pkcs1Type2, OnlyWellFormedBlocksGiveAMessage) {
  // Sixteen-byte blocks: 00 02, padding bytes 0x11, a zero, the message bytes 0x22.
  const auto block = [](std::uint8_t first, std::uint8_t type, int separatorAt) {
    Bytes b(16, 0x11);
    b[0] = first;
    b[1] = type;
    if (separatorAt >= 0) {
      b[static_cast<std::size_t>(separatorAt)] = 0x00;
      std::fill(b.begin() + separatorAt + 1, b.end(), 0x22);
    }
    return b;
  };
  struct Case {
    const char* what;
    Bytes block;
    std::optional<std::size_t> offset;
  };
  const std::vector<Case> cases = {
      {"eight padding bytes", block(0x00, 0x02, 10), 11},
      {"a longer padding", block(0x00, 0x02, 13), 14},
      {"an empty message", block(0x00, 0x02, 15), 16},
      {"seven padding bytes", block(0x00, 0x02, 9), std::nullopt},
      {"no padding byte", block(0x00, 0x02, 2), std::nullopt},
      {"no separator", block(0x00, 0x02, -1), std::nullopt},
      {"block type 1", block(0x00, 0x01, 10), std::nullopt},
      {"block type 0", block(0x00, 0x00, 10), std::nullopt},
      {"a first byte that is not zero", block(0x80, 0x02, 10), std::nullopt},
      {"shorter than the padding", Bytes{0x00, 0x02, 0x11, 0x00}, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(Pkcs1Type2MessageOffset(c.block), c.offset) << c.what;
}

}  // namespace
}  // namespace hx::capi::detail
