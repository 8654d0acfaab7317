// Crypto runs against DES/3DES-CBC and HMAC computed here with OpenSSL's EVP
// ciphers and HMAC().
#include "hx/engines/crypto_run.hpp"

#include <gtest/gtest.h>

#include <array>
#include <string>

#include "openssl_test_support.hpp"

namespace hx::engines {
namespace {

using namespace hx::engines::testing;

// Seals random packets with OpenSSL, hands them to CryptoRun and compares status and output with
// what was sealed. RandomKeys supplies the IV and both keys, and Reference turns one plaintext
// into its sealed form; the parameterised test joins several such packets into one plain and one
// sealed buffer. When encoding, the plain buffer goes in and the sealed one must come out;
// otherwise the roles swap, and digests are checked and stripped. The other tests cover refused
// requests, output sizes, altered bytes and the restart of the IV at a packet boundary.
struct RunKeys {
  std::array<std::uint8_t, 8> iv;
  std::array<std::uint8_t, 24> key;
  std::array<std::uint8_t, 64> authKey;
};

RunKeys RandomKeys() {
  RunKeys keys{};
  // One draw of 96 bytes is cut at offsets 0, 8 and 32 (8 + 24), so the fields share no bytes.
  // Resizing a field means adjusting the total and the later offsets as well.
  const Bytes all = RandomBytes(8 + 24 + 64);
  std::copy_n(all.begin(), 8, keys.iv.begin());
  std::copy_n(all.begin() + 8, 24, keys.key.begin());
  std::copy_n(all.begin() + 32, 64, keys.authKey.begin());
  return keys;
}

// The reference for one packet, built from OpenSSL alone.
struct Reference {
  std::uint32_t flags;
  // Only a reference is held, so the RunKeys must outlive this object; the tests declare both as
  // locals, keys first.
  const RunKeys& keys;

  const char* Cipher() const {
    // A null name means no cipher, which Encrypt takes as "return the plaintext unchanged" and the
    // combination test as "any length will do".
    return (flags & CRYPTO_DES) ? "DES-CBC" : (flags & CRYPTO_3DES) ? "DES-EDE3-CBC" : nullptr;
  }
  // Single DES takes just the first 8 bytes of the 24-byte key field, and the engine is expected
  // to do the same with the full array it receives.
  std::span<const std::uint8_t> CipherKey() const { return std::span(keys.key).first((flags & CRYPTO_DES) ? 8 : 24); }
  const char* Digest() const { return (flags & CRYPTO_MD5) ? "MD5" : (flags & CRYPTO_SHA1) ? "SHA1" : nullptr; }
  Bytes Encrypt(const Bytes& plain) const {
    return Cipher() ? CbcReference(Cipher(), true, CipherKey(), keys.iv, plain) : plain;
  }
  // The packet as it travels encoded: C, then its digest when authenticating.
  Bytes Sealed(const Bytes& plain) const {
    Bytes packet = Encrypt(plain);
    if (Digest()) {
      // The MAC covers the packet as it stands here, ciphertext if there is a cipher, so it must
      // be computed before the digest is appended. For 48 bytes with SHA-1 the result is 48 + 20 =
      // 68 bytes.
      const Bytes mac = HmacReference(Digest(), keys.authKey, packet);
      packet.insert(packet.end(), mac.begin(), mac.end());
    }
    return packet;
  }
};

struct Combination {
  std::uint32_t flags;
  std::uint32_t packets;
};

// GoogleTest needs unique test names made of letters, digits and underscores. Encode, DES and
// SHA-1 with 3 packets gives "EncodeDesSha1_3Packets"; no flags with 1 packet gives
// "NoneNoDigest_1Packets".
std::string Name(const Combination& c) {
  std::string name = (c.flags & CRYPTO_ENCODE) ? "Encode" : (c.flags & CRYPTO_DECODE) ? "Decode" : "None";
  name += (c.flags & CRYPTO_DES) ? "Des" : (c.flags & CRYPTO_3DES) ? "TripleDes" : "";
  name += (c.flags & CRYPTO_MD5) ? "Md5" : (c.flags & CRYPTO_SHA1) ? "Sha1" : "NoDigest";
  return name + "_" + std::to_string(c.packets) + "Packets";
}

void PrintTo(const Combination& c, std::ostream* os) { *os << Name(c); }

// For each packet count and digest there are four ciphered runs and one without a cipher: 2 * 3 *
// 5 = 30 combinations. A cipher is always paired with exactly one direction, since other pairings
// are refused.
std::vector<Combination> AllCombinations() {
  std::vector<Combination> out;
  const std::uint32_t digests[] = {0, CRYPTO_MD5, CRYPTO_SHA1};
  for (std::uint32_t packets : {1u, 3u}) {
    for (std::uint32_t digest : digests) {
      for (std::uint32_t direction : {CRYPTO_ENCODE, CRYPTO_DECODE}) {
        for (std::uint32_t cipher : {CRYPTO_DES, CRYPTO_3DES}) {
          out.push_back({direction | cipher | digest, packets});
        }
      }
      out.push_back({digest, packets});  // no direction, no cipher
    }
  }
  return out;
}

class CryptoRunCombinations : public ::testing::TestWithParam<Combination> {};

TEST_P(CryptoRunCombinations, MatchesOpenSslPacketByPacket) {
  const auto [flags, packets] = GetParam();
  const RunKeys keys = RandomKeys();
  const Reference reference{flags, keys};
  // Ciphered packets are whole blocks; copied ones may be any length.
  const std::size_t plainLen = reference.Cipher() ? 48 : 13;

  std::vector<Bytes> plains;
  Bytes allPlain, allSealed;
  for (std::uint32_t i = 0; i < packets; ++i) {
    plains.push_back(RandomBytes(plainLen));
    const Bytes sealed = reference.Sealed(plains.back());
    allPlain.insert(allPlain.end(), plains.back().begin(), plains.back().end());
    allSealed.insert(allSealed.end(), sealed.begin(), sealed.end());
  }

  // Runs without a direction count as "not encode": they take sealed packets and return the data.
  // With MD5, a 13-byte packet arrives as 29 bytes and leaves as 13; with no digest the two
  // buffers are equal and the run is a plain copy.
  const bool encode = (flags & CRYPTO_ENCODE) != 0;
  const Bytes& input = encode ? allPlain : allSealed;
  const Bytes& expected = encode ? allSealed : allPlain;
  // The predicted size must agree with the reference before the run is tried. Three 48-byte
  // packets encoded with SHA-1 go from 144 to 3 * 68 = 204 bytes.
  ASSERT_EQ(CryptoRunOutputSize(flags, input.size(), packets), expected.size());
  const auto run = CryptoRun(flags, keys.iv, keys.key, keys.authKey, input, packets);
  ASSERT_EQ(run.status, CryptoRunStatus::Ok);
  EXPECT_EQ(run.output, expected);

  if (encode) {
    // And back with the engine itself.
    const std::uint32_t decodeFlags = (flags & ~CRYPTO_ENCODE) | CRYPTO_DECODE;
    const auto back = CryptoRun(decodeFlags, keys.iv, keys.key, keys.authKey, run.output, packets);
    ASSERT_TRUE(back.ok());
    EXPECT_EQ(back.output, allPlain);
  }
}

INSTANTIATE_TEST_SUITE_P(All, CryptoRunCombinations, ::testing::ValuesIn(AllCombinations()),
                         [](const ::testing::TestParamInfo<Combination>& test) { return Name(test.param); });

TEST(CryptoRun, RefusesBadRequestsBeforeRunning) {
  struct Case {
    const char* name;
    std::uint32_t flags;
    std::size_t inputLen;
    std::uint32_t packets;
    CryptoRunStatus status;
  };
  constexpr auto E = CRYPTO_ENCODE, D = CRYPTO_DECODE, T = CRYPTO_3DES, S = CRYPTO_DES, M = CRYPTO_MD5, H = CRYPTO_SHA1;
  // The bad-flag rows use 64 bytes in one packet, so that length and count give no other reason to
  // refuse. Lengths are judged per packet, after removing the digest on decode: 64 bytes in 2
  // packets with SHA-1 leave 32 - 20 = 12, not a multiple of 8, and 40 bytes leave 0. Empty input
  // divides evenly by a nonzero count, so it fails on length instead.
  const Case cases[] = {
      {"both directions", E | D | S, 64, 1, CryptoRunStatus::BadFlags},
      {"both ciphers", E | S | T, 64, 1, CryptoRunStatus::BadFlags},
      {"both digests", E | S | M | H, 64, 1, CryptoRunStatus::BadFlags},
      {"cipher without direction", S, 64, 1, CryptoRunStatus::BadFlags},
      {"cipher without direction, digest", T | H, 64, 1, CryptoRunStatus::BadFlags},
      {"direction without cipher", E, 64, 1, CryptoRunStatus::BadFlags},
      {"decode without cipher", D | M, 64, 1, CryptoRunStatus::BadFlags},
      {"unknown flag", E | S | 0x40, 64, 1, CryptoRunStatus::BadFlags},
      {"zero packets", E | S, 64, 0, CryptoRunStatus::BadPacketCount},
      {"packets do not divide input", E | S, 64, 3, CryptoRunStatus::BadPacketCount},
      {"empty input", E | S, 0, 1, CryptoRunStatus::BadPacketLength},
      {"empty copy", 0, 0, 4, CryptoRunStatus::BadPacketLength},
      {"cipher packet not whole blocks", E | S, 60, 5, CryptoRunStatus::BadPacketLength},
      {"decoded data not whole blocks", D | T | H, 2 * (20 + 12), 2, CryptoRunStatus::BadPacketLength},
      {"decode packet only a digest", D | T | H, 40, 2, CryptoRunStatus::BadPacketLength},
      {"decode packet shorter than digest", D | S | M, 30, 2, CryptoRunStatus::BadPacketLength},
      {"authentication packet shorter than digest", H, 19, 1, CryptoRunStatus::BadPacketLength},
  };
  const RunKeys keys = RandomKeys();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The check alone, the size query and the full run must agree on a refusal, so a caller may
    // rely on whichever it asks first.
    EXPECT_EQ(CryptoRunCheck(c.flags, c.inputLen, c.packets), c.status);
    EXPECT_FALSE(CryptoRunOutputSize(c.flags, c.inputLen, c.packets));
    const Bytes input(c.inputLen, 0x5A);
    const auto run = CryptoRun(c.flags, keys.iv, keys.key, keys.authKey, input, c.packets);
    EXPECT_EQ(run.status, c.status);
    EXPECT_TRUE(run.output.empty());
  }
}

TEST(CryptoRun, OutputSizesOfTypicalRuns) {
  // 1024 bytes in 4 packets, encode with SHA-1: 4 digests of 20 added.
  EXPECT_EQ(CryptoRunOutputSize(CRYPTO_ENCODE | CRYPTO_3DES | CRYPTO_SHA1, 1024, 4), 1104u);
  // 1056 bytes in 2 packets, decode with MD5: 2 digests of 16 removed.
  EXPECT_EQ(CryptoRunOutputSize(CRYPTO_DECODE | CRYPTO_DES | CRYPTO_MD5, 1056, 2), 1024u);
  EXPECT_EQ(CryptoRunOutputSize(CRYPTO_ENCODE | CRYPTO_DES, 1024, 4), 1024u);
  EXPECT_EQ(CryptoRunOutputSize(0, 13, 1), 13u);
  // Without a cipher the digest is still removed: 66 bytes in 2 packets are 33 each, less 20, so
  // 13 bytes of data per packet.
  EXPECT_EQ(CryptoRunOutputSize(CRYPTO_SHA1, 2 * 33, 2), 26u);
}

TEST(CryptoRun, AnyAlteredByteFailsTheDigestCheck) {
  const RunKeys keys = RandomKeys();
  struct Case {
    std::uint32_t flags;
    std::size_t digestLen;
  };
  // The digest-only rows show that verification doesn't depend on a decode flag. The 32 data bytes
  // used below are four whole DES blocks, so one length suits every row.
  const Case cases[] = {{CRYPTO_DECODE | CRYPTO_3DES | CRYPTO_SHA1, 20},
                        {CRYPTO_DECODE | CRYPTO_DES | CRYPTO_MD5, 16},
                        {CRYPTO_SHA1, 20},
                        {CRYPTO_MD5, 16}};
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "flags " << c.flags);
    const Reference reference{c.flags, keys};
    Bytes input;
    for (int i = 0; i < 3; ++i) {
      const Bytes sealed = reference.Sealed(RandomBytes(32));
      input.insert(input.end(), sealed.begin(), sealed.end());
    }
    const std::size_t packetLen = 32 + c.digestLen;
    // The untouched input has to pass first; otherwise a mismatch below could come from bad test
    // data rather than from the altered byte.
    ASSERT_TRUE(CryptoRun(c.flags, keys.iv, keys.key, keys.authKey, input, 3).ok());
    // A data byte of the last packet, and the last digest byte of the middle one: the
    // whole digest is compared on decode, not a prefix of it.
    const std::pair<std::size_t, const char*> spoilt[] = {
        {2 * packetLen + 5, "a data byte"},
        {packetLen + 32 + c.digestLen - 1, "the digest's last byte: its full length is compared"}};
    // With SHA-1 a packet is 52 bytes, so the altered offsets are 2 * 52 + 5 = 109, inside the
    // third packet's data, and 52 + 32 + 19 = 103, the final byte of the second packet.
    for (const auto& [at, what] : spoilt) {
      Bytes spoiled = input;
      spoiled[at] ^= 0x80;
      const auto run = CryptoRun(c.flags, keys.iv, keys.key, keys.authKey, spoiled, 3);
      EXPECT_EQ(run.status, CryptoRunStatus::DigestMismatch) << what;
      // The first packet is still intact in both cases, yet none of its data may be returned: one
      // bad packet empties the output of the whole run.
      EXPECT_TRUE(run.output.empty()) << what;
    }
  }
}

TEST(CryptoRun, EachPacketStartsFromTheRequestsIv) {
  // Two equal packets give two equal ciphertexts: no chaining across packets.
  const RunKeys keys = RandomKeys();
  const Bytes packet = RandomBytes(24);
  Bytes input = packet;
  input.insert(input.end(), packet.begin(), packet.end());
  const auto run = CryptoRun(CRYPTO_ENCODE | CRYPTO_3DES, keys.iv, keys.key, keys.authKey, input, 2);
  ASSERT_TRUE(run.ok());
  // Each packet is 24 bytes, three blocks. Had CBC carried on, the second packet's first block
  // would be mixed with the last ciphertext block instead of the IV, and the halves would differ
  // except by chance.
  EXPECT_TRUE(std::equal(run.output.begin(), run.output.begin() + 24, run.output.begin() + 24));
}

}  // namespace
}  // namespace hx::engines
