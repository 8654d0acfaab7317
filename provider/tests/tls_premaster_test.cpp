// The TLS premaster check on hand-made blocks: the client's secret only from a block
// of exactly the right form, a random one otherwise, never an error.
#include "tls_premaster.hpp"

#include <gtest/gtest.h>

#include <array>
#include <vector>

namespace hx::provider {
namespace {

using Bytes = std::vector<std::uint8_t>;
constexpr unsigned kTls12 = 0x0303;

// 00 02, non-zero padding, 00, then the 48-byte secret beginning 03 03.
Bytes WellFormed(std::size_t length) {
  Bytes block(length, 0x5A);
  block[0] = 0x00;
  block[1] = 0x02;
  block[length - 49] = 0x00;
  for (std::size_t i = length - 48; i < length; ++i) block[i] = static_cast<std::uint8_t>(i);
  block[length - 48] = 0x03;
  block[length - 47] = 0x03;
  return block;
}

Bytes SecretOf(const Bytes& block) { return Bytes(block.end() - 48, block.end()); }

std::array<std::uint8_t, kTlsPremasterBytes> Premaster(const Bytes& block, unsigned client, unsigned alternative,
                                                       bool* ok) {
  std::array<std::uint8_t, kTlsPremasterBytes> premaster{};
  *ok = TlsPremasterFromBlock(block, client, alternative, nullptr, premaster);
  return premaster;
}

TEST(TlsPremasterTest, OnlyAWellFormedBlockWithTheClientsVersionGivesItsSecret) {
  struct Case {
    const char* name;
    std::size_t at;  // from the end when `fromEnd`
    bool fromEnd;
    std::uint8_t value;
    unsigned client;
    unsigned alternative;
    bool accepted;
    int secretVersion = -1;  // the secret's first two bytes instead of 03 03, when not -1
  };
  const Case cases[] = {
      {"well formed", 0, false, 0x00, kTls12, 0, true},
      {"first byte not zero", 0, false, 0x01, kTls12, 0, false},
      {"block type 1", 1, false, 0x01, kTls12, 0, false},
      {"a zero in the padding", 2, false, 0x00, kTls12, 0, false},
      {"a zero at the padding's end", 50, true, 0x00, kTls12, 0, false},
      {"no zero before the secret", 49, true, 0x11, kTls12, 0, false},
      {"other major version", 48, true, 0x02, kTls12, 0, false},
      {"other minor version", 47, true, 0x01, kTls12, 0, false},
      {"client offered another version", 0, false, 0x00, 0x0302, 0, false},
      {"the negotiated version matches", 0, false, 0x00, 0x0302, kTls12, true},
      // An alternative version of 0 means none: it must not accept a secret whose
      // version bytes are 00 00.
      {"version 00 00 without an alternative", 0, false, 0x00, kTls12, 0, false, 0x0000},
      {"version 00 00, older client, without an alternative", 0, false, 0x00, 0x0301, 0, false, 0x0000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes block = WellFormed(256);
    if (c.at != 0 || c.value != 0) block[c.fromEnd ? block.size() - c.at : c.at] = c.value;
    if (c.secretVersion >= 0) {
      block[block.size() - 48] = static_cast<std::uint8_t>(c.secretVersion >> 8);
      block[block.size() - 47] = static_cast<std::uint8_t>(c.secretVersion);
    }
    bool ok = false;
    const auto premaster = Premaster(block, c.client, c.alternative, &ok);
    ASSERT_TRUE(ok) << "never an error";
    EXPECT_EQ(Bytes(premaster.begin(), premaster.end()) == SecretOf(block), c.accepted);
    if (!c.accepted) {
      EXPECT_NE(premaster, Premaster(block, c.client, c.alternative, &ok)) << "random each time";
    }
  }
}

TEST(TlsPremasterTest, BlocksTooShortForASecretAreRefused) {
  bool ok = true;
  Premaster(Bytes(58), kTls12, 0, &ok);
  EXPECT_FALSE(ok);
  Premaster(WellFormed(59), kTls12, 0, &ok);
  EXPECT_TRUE(ok) << "00 02, eight padding bytes, 00 and the secret";
}

}  // namespace
}  // namespace hx::provider
