// The packet test's length rules and the results page's dump line.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <string>

#include "hx/devaccess/records.hpp"
#include "hx/diag/crypto_packet_test.hpp"

namespace hx::diag::testing {
namespace {

using namespace devaccess;

using Eight = std::array<std::uint8_t, 8>;

// An encode adds the digest length once per packet, 1024 + 4 * 20 = 1104; the other directions
// take it off, 1056 - 2 * 16 = 1024. An input exactly as long as its digests (32 bytes, two MD5
// packets) gives a valid length of 0, while 39 bytes against 40 of SHA1 gives nullopt, so a caller
// must tell the two apart.
TEST(CryptoLengths, OutputLengthByDirectionAndDigest) {
  const struct {
    std::uint32_t flags, input, packets;
    std::optional<std::uint32_t> output;
  } cases[] = {
      {HX_CRYPTO_ENCODE | HX_CRYPTO_DES | HX_CRYPTO_SHA1, 1024, 4, 1104},
      {HX_CRYPTO_DECODE | HX_CRYPTO_3DES | HX_CRYPTO_MD5, 1056, 2, 1024},
      {HX_CRYPTO_SHA1, 1104, 4, 1024},  // no direction: the digests are checked and stripped
      {HX_CRYPTO_ENCODE | HX_CRYPTO_DES, 1024, 4, 1024},
      {0, 13, 1, 13},
      {HX_CRYPTO_DECODE | HX_CRYPTO_DES | HX_CRYPTO_MD5, 32, 2, 0},
      // Shorter than its digests: refused, never a wrapped length.
      {HX_CRYPTO_DECODE | HX_CRYPTO_DES | HX_CRYPTO_SHA1, 39, 2, std::nullopt},
      {HX_CRYPTO_MD5, 8, 1, std::nullopt},
      // Encoding past a 32-bit length.
      {HX_CRYPTO_ENCODE | HX_CRYPTO_SHA1, 0xFFFFFFF0u, 1, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CryptoOutputLength(c.flags, c.input, c.packets), c.output) << c.flags << " " << c.input;
  }
  EXPECT_EQ(DigestLength(HX_CRYPTO_MD5), 16u);
  EXPECT_EQ(DigestLength(HX_CRYPTO_SHA1), 20u);
  EXPECT_EQ(DigestLength(HX_CRYPTO_MD5 | HX_CRYPTO_SHA1), 16u) << "the MD5 bit decides";
  EXPECT_EQ(DigestLength(HX_CRYPTO_ENCODE | HX_CRYPTO_DES), 0u);
}

// The larger length is covered in whole dump lines of 8 bytes: 1025 becomes 129 * 8 = 1032, while
// 1104 is already 138 * 8 and stays.
TEST(CryptoLengths, ComparisonLengthIsTheLargerRoundedUpTo8) {
  EXPECT_EQ(ComparisonLength(1104, 0), 1104u);
  EXPECT_EQ(ComparisonLength(13, 0), 16u);
  EXPECT_EQ(ComparisonLength(1024, 1000), 1024u);
  EXPECT_EQ(ComparisonLength(1000, 1025), 1032u);
  EXPECT_EQ(ComparisonLength(0, 0), 0u);
}

// Each side has 7 tabs between its hex bytes, 2 after them, 7 between its characters and 2 after
// those, so 18 per side and 36 in all. The mark's column holds a space when the sides are equal.
TEST(CryptoDumpLine, BytesCharactersAndMark) {
  const Eight output{0x0A, 0xFF, 0x20, 0x3F, 'A', 0x00, 0x7E, 0x7F};
  const std::string line = DumpLine(output, output);
  EXPECT_EQ(line,
            "0A\tFF\t20\t3F\t41\t00\t7E\t7F\t\t.\t.\t0\t \tA\t.\t~\t.\t\t"
            "0A\tFF\t20\t3F\t41\t00\t7E\t7F\t\t.\t.\t0\t \tA\t.\t~\t.\t\t ");
  EXPECT_EQ(std::count(line.begin(), line.end(), '\t'), 36) << "36 tabs before the mark";
}

TEST(CryptoDumpLine, OneDifferingByteMarksTheLine) {
  const Eight output{'h', 'x', 'd', 'i', 'a', 'g', '0', '1'};
  Eight expected = output;
  // The last byte differs, so a comparison that stopped early would miss it.
  expected[7] = '2';
  const std::string line = DumpLine(output, expected);
  EXPECT_EQ(line.back(), '*');
  EXPECT_EQ(line.substr(line.size() - 3), "\t\t*");
  // Eight two-digit bytes and seven tabs make 23 characters.
  EXPECT_EQ(line.substr(0, 23), "68\t78\t64\t69\t61\t67\t30\t31");
  EXPECT_NE(line.find("\t\t68\t78\t64\t69\t61\t67\t30\t32\t\t"), std::string::npos);
}

}  // namespace
}  // namespace hx::diag::testing
