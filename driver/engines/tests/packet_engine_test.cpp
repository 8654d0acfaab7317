// Packet operations 21 and 22 against 3DES-CBC and HMAC-SHA1 computed here with
// OpenSSL's EVP cipher and HMAC().
#include "hx/engines/packet_engine.hpp"

#include <gtest/gtest.h>

#include <array>

#include "openssl_test_support.hpp"

namespace hx::engines {
namespace {

using namespace hx::engines::testing;

// Gives the engine calls arrays whose length is part of the type, filled from RandomBytes.
template <std::size_t N>
std::array<std::uint8_t, N> RandomArray() {
  std::array<std::uint8_t, N> out{};
  const Bytes bytes = RandomBytes(N);
  std::copy(bytes.begin(), bytes.end(), out.begin());
  return out;
}

// The lengths are all whole 8-byte blocks, from a single one up to 182 (1456 bytes). One state,
// prepared from the MAC key, serves both directions.
TEST(PacketEngine, EncryptThenDecryptRestoresDataWithOpenSslsCipherAndDigest) {
  for (std::size_t length : {8u, 64u, 1024u, 1456u}) {
    SCOPED_TRACE(::testing::Message() << length << " bytes");
    const auto key = RandomArray<24>();
    const auto iv = RandomArray<8>();
    const auto macKey = RandomArray<64>();
    const Bytes plain = RandomBytes(length);
    const PacketState state = PacketSetup(macKey);

    // The engine works in place, so plain is kept apart for the reference cipher and the final
    // comparison.
    Bytes data = plain;
    std::array<std::uint8_t, 20> digest{};
    ASSERT_EQ(PacketOperation(kPacketEncrypt, key, iv, state, data, digest), PacketStatus::Ok);
    const Bytes expectedCipher = CbcReference("DES-EDE3-CBC", true, key, iv, plain);
    EXPECT_EQ(data, expectedCipher);
    // The MAC is taken over the ciphertext, not the plaintext.
    const Bytes expectedDigest = HmacReference("SHA1", macKey, expectedCipher);
    // The four-iterator form also fails when the two digests differ in length.
    EXPECT_TRUE(std::equal(digest.begin(), digest.end(), expectedDigest.begin(), expectedDigest.end()));

    std::array<std::uint8_t, 20> openDigest{};
    ASSERT_EQ(PacketOperation(kPacketDecrypt, key, iv, state, data, openDigest), PacketStatus::Ok);
    EXPECT_EQ(data, plain);
    EXPECT_EQ(openDigest, digest);  // the digest of the incoming ciphertext
  }
}

TEST(PacketEngine, StateDependsOnTheKeyOnly) {
  const auto macKey = RandomArray<64>();
  auto otherKey = macKey;
  // Flipping one bit in the last byte shows that the state depends on the key right up to its end.
  otherKey[63] ^= 1;
  EXPECT_EQ(PacketSetup(macKey), PacketSetup(macKey));
  EXPECT_NE(PacketSetup(macKey), PacketSetup(otherKey));
}

TEST(PacketEngine, RefusesUnknownOperationsAndPartialBlocks) {
  const auto key = RandomArray<24>();
  const auto iv = RandomArray<8>();
  const PacketState state = PacketSetup(RandomArray<64>());
  struct Case {
    std::uint32_t operation;
    std::size_t length;
    PacketStatus status;
  };
  // The bad operations come with a valid length of 64, so only the operation can cause the
  // refusal; 20 and 23 sit just outside the valid pair. Lengths 12 and 7 are not multiples of 8,
  // and 0 is refused too.
  const Case cases[] = {
      {0, 64, PacketStatus::BadOperation},  {20, 64, PacketStatus::BadOperation},
      {23, 64, PacketStatus::BadOperation}, {0xFFFFFFFF, 64, PacketStatus::BadOperation},
      {21, 0, PacketStatus::BadLength},     {21, 12, PacketStatus::BadLength},
      {22, 7, PacketStatus::BadLength},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "operation " << c.operation << ", " << c.length << " bytes");
    const Bytes original = RandomBytes(c.length);
    Bytes data = original;
    std::array<std::uint8_t, 20> digest{};
    EXPECT_EQ(PacketOperation(c.operation, key, iv, state, data, digest), c.status);
    // A refused call must leave both the data and the zeroed digest as they were.
    EXPECT_EQ(data, original);
    EXPECT_EQ(digest, (std::array<std::uint8_t, 20>{}));
  }
}

}  // namespace
}  // namespace hx::engines
