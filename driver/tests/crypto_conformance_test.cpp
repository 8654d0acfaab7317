// Crypto runs and packets through the driver interface, against OpenSSL's DES,
// 3DES, HMAC-MD5 and HMAC-SHA1 computed in the test.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/provider.h>
#include <openssl/rand.h>

#include "hx/devaccess/control_codes.hpp"
#include "hx/devaccess/discovery.hpp"
#include "hx/devaccess/records.hpp"
#include "test_daemon.hpp"

using namespace hx::devaccess;
using Bytes = std::vector<std::uint8_t>;

namespace {

// Inputs differ from run to run, so the tests compare against values computed on the spot, never
// against stored vectors.
Bytes Random(std::size_t n) {
  Bytes b(n);
  RAND_bytes(b.data(), static_cast<int>(n));
  return b;
}

// Reference cipher for a single packet. The input must be a whole number of 8-byte blocks, and the
// key must hold 8 bytes for DES or 24 for 3DES.
Bytes Cbc(bool des, bool encrypt, const Bytes& key, const Bytes& iv, const Bytes& in) {
  // Single DES lives in OpenSSL's legacy provider. Loading a provider explicitly stops the
  // automatic loading of the default one, so that has to be loaded by hand too or the other
  // algorithms would not be found. The statics make this happen once per process.
  static OSSL_PROVIDER* legacy = OSSL_PROVIDER_load(nullptr, "legacy");
  static OSSL_PROVIDER* base = OSSL_PROVIDER_load(nullptr, "default");
  (void)legacy;
  (void)base;
  EVP_CIPHER* cipher = EVP_CIPHER_fetch(nullptr, des ? "DES-CBC" : "DES-EDE3-CBC", nullptr);
  EXPECT_NE(cipher, nullptr);
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  EVP_CipherInit_ex(ctx, cipher, nullptr, key.data(), iv.data(), encrypt ? 1 : 0);
  // With padding on, encrypting whole blocks would add another 8 bytes and run past the end of
  // out, which is exactly as long as the input.
  EVP_CIPHER_CTX_set_padding(ctx, 0);
  Bytes out(in.size());
  int len = 0, fin = 0;
  EVP_CipherUpdate(ctx, out.data(), &len, in.data(), static_cast<int>(in.size()));
  EVP_CipherFinal_ex(ctx, out.data() + len, &fin);
  EVP_CIPHER_CTX_free(ctx);
  EVP_CIPHER_free(cipher);
  return out;
}

// The buffer fits OpenSSL's largest digest and is trimmed to the length reported: 16 bytes for
// MD5, 20 for SHA1.
Bytes Hmac(bool md5, const Bytes& key, const Bytes& data) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  HMAC(md5 ? EVP_md5() : EVP_sha1(), key.data(), static_cast<int>(key.size()), data.data(), data.size(), out, &len);
  return Bytes(out, out + len);
}

// Keeps apart the two ways a run can fail: the call itself is refused, or it goes through and the
// result record holds a failing code.
struct RunOutcome {
  bool called = false;
  HxResult result{};
  Bytes output;
};

// Builds one request around the caller's key material and issues it synchronously. The key, iv and
// authKey are copied into fixed arrays in the request, so they must not be longer than those
// fields.
RunOutcome CryptoRun(const DeviceHandle& device, std::uint32_t mode, const Bytes& key, const Bytes& iv,
                     const Bytes& authKey, Bytes input, std::uint32_t packets, std::size_t outputSize) {
  HxCryptoRequest request{};
  std::copy(iv.begin(), iv.end(), request.iv);
  std::copy(key.begin(), key.end(), request.key);
  std::copy(authKey.begin(), authKey.end(), request.authKey);
  request.mode = mode;
  request.optionWord = 1;
  request.packetCount = packets;
  request.fragmentCount = 1;
  // The request holds bare pointers to input and, below, to the output buffer. Both must stay
  // alive and unresized until the call returns.
  request.input = input.data();
  request.inputLength = static_cast<std::uint32_t>(input.size());
  RunOutcome outcome;
  outcome.output.assign(outputSize, 0);
  request.output = outcome.output.data();
  request.outputLength = static_cast<std::uint32_t>(outputSize);
  outcome.called = DeviceIoControl(device, IOCTL_HX_CRYPTO_REQUEST, &request, kHxCryptoRequestSize, &outcome.result,
                                   sizeof outcome.result);
  return outcome;
}

// Member order matters: the daemon is built before the device is opened, and the handle is
// destroyed before the daemon goes.
class CryptoConformance : public ::testing::Test {
 protected:
  hx::testing::TestDaemon daemon_;
  DeviceHandle device_ = OpenLibraryDevice();
};

// Builds the expected wire bytes with OpenSSL for nine cipher and digest pairs, then requires the
// driver to produce them when encrypting and to recover the plain data from them.
TEST_F(CryptoConformance, EveryDirectionCipherAndDigestMatchesOpenSsl) {
  const Bytes key = Random(24), iv = Random(8), authKey = Random(64);
  const std::uint32_t packets = 3;
  const std::size_t packetLen = 64;
  const Bytes plain = Random(packets * packetLen);
  // These are the mode bits: 0x04 selects 3DES and 0x08 DES, 0x10 HMAC-MD5 and 0x20 HMAC-SHA1.
  // Zero means no cipher or no digest.
  for (std::uint32_t cipher : {0u, 0x04u, 0x08u}) {
    for (std::uint32_t digest : {0u, 0x10u, 0x20u}) {
      const bool des = cipher == 0x08;
      const std::size_t digestLen = digest == 0x10 ? 16 : digest == 0x20 ? 20 : 0;
      // The driver is always handed the 24-byte key; for DES the reference uses its first 8 bytes,
      // so a match shows the rest is ignored.
      const Bytes cipherKey = des ? Bytes(key.begin(), key.begin() + 8) : key;
      // The reference wire form: per packet C (or the data itself) then its digest.
      Bytes encoded;
      for (std::uint32_t i = 0; i < packets; ++i) {
        Bytes packet(plain.begin() + i * packetLen, plain.begin() + (i + 1) * packetLen);
        // Every packet starts again from the same iv instead of chaining from the packet before.
        Bytes c = cipher ? Cbc(des, true, cipherKey, iv, packet) : packet;
        encoded.insert(encoded.end(), c.begin(), c.end());
        if (digest) {
          // The digest covers the ciphertext, not the plain data. With SHA1 the whole run is 3 *
          // (64 + 20) = 252 bytes.
          Bytes d = Hmac(digest == 0x10, authKey, c);
          encoded.insert(encoded.end(), d.begin(), d.end());
        }
      }
      SCOPED_TRACE(testing::Message() << "cipher " << cipher << " digest " << digest);
      if (cipher) {
        // The low bits give the direction, 0x01 to encrypt and 0x02 to decrypt, so 3DES encryption
        // with SHA1 is 0x25.
        auto enc = CryptoRun(device_, 0x01 | cipher | digest, key, iv, authKey, plain, packets, encoded.size());
        ASSERT_TRUE(enc.called);
        EXPECT_EQ(enc.result.result, kResultPassed);
        EXPECT_EQ(enc.output, encoded);
        auto dec = CryptoRun(device_, 0x02 | cipher | digest, key, iv, authKey, encoded, packets, plain.size());
        ASSERT_TRUE(dec.called);
        EXPECT_EQ(dec.result.result, kResultPassed);
        EXPECT_EQ(dec.output, plain);
      } else {
        // Direction none: digests checked and stripped, or the data copied.
        auto none = CryptoRun(device_, digest, key, iv, authKey, encoded, packets, plain.size());
        ASSERT_TRUE(none.called);
        EXPECT_EQ(none.result.result, kResultPassed);
        EXPECT_EQ(none.output, plain);
      }
      if (digest) {
        Bytes bad = encoded;
        // With MD5 the second packet starts at 64 + 16 = 80, so index 83 is its fourth data byte.
        // Damage there also proves that digests after the first packet are checked.
        bad[packetLen + digestLen + 3] ^= 0x40;  // second packet's data
        auto dec =
            CryptoRun(device_, (cipher ? 0x02 : 0) | cipher | digest, key, iv, authKey, bad, packets, plain.size());
        ASSERT_TRUE(dec.called);
        EXPECT_NE(dec.result.result, kResultPassed) << "a digest that does not match fails the run";
      }
    }
  }
}

// Modes combine the bits used above: 0x07 sets both directions and 0x0D both ciphers. Mode 0x25
// needs 64 + 20 = 84 output bytes but gets 64, and mode 0x26 gets 16 input bytes, fewer than the
// 20 of a SHA1 digest.
TEST_F(CryptoConformance, RunsThatDoNotFitAreRefusedAndCounted) {
  const Bytes key = Random(24), iv = Random(8), authKey = Random(64);
  struct Case {
    const char* what;
    std::uint32_t mode;
    std::size_t inputLen;
    std::uint32_t packets;
    std::size_t outputLen;
  } cases[] = {
      {"packet count does not divide the input", 0x05, 64, 3, 64},
      {"no packets", 0x05, 64, 0, 64},
      {"more than 500 packets", 0x05, 8 * 501, 501, 8 * 501},
      {"both directions", 0x07, 64, 1, 64},
      {"both ciphers", 0x0D, 64, 1, 64},
      {"packet not a multiple of 8", 0x05, 60, 1, 60},
      {"output area too small", 0x25, 64, 1, 64},
      {"decode input shorter than its digest", 0x26, 16, 1, 16},
  };
  const auto before = daemon_.Stats();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto run = CryptoRun(device_, c.mode, key, iv, authKey, Random(c.inputLen), c.packets, c.outputLen);
    // A refusal may show as a failed call or as a failing result; either is accepted.
    EXPECT_TRUE(!run.called || run.result.result != kResultPassed);
  }
  const auto after = daemon_.Stats();
  // Comparing with the earlier snapshot gives the rise caused by this loop alone: eight cases, so
  // exactly eight.
  EXPECT_EQ(after[5] - before[5], std::size(cases)) << "cryptoErrs counts each refused run";
  // The daemon still serves.
  auto ok = CryptoRun(device_, 0x05, key, iv, authKey, Random(64), 1, 64);
  EXPECT_EQ(ok.result.result, kResultPassed);
}

// Encrypts and decrypts one buffer in place at three packet lengths, checking data and digest
// after each half.
TEST_F(CryptoConformance, PacketCycleRestoresDataAndDigestIsHmacSha1OfCiphertext) {
  Bytes key = Random(24), iv = Random(8), macKey = Random(64), state(40), digest(20);
  HxPacketSetup setup{};
  setup.operation = kPacketEncrypt;
  setup.macKeyPtr = macKey.data();
  setup.macStatePtr = state.data();
  // The setup receives the MAC key and the state buffer that the requests below pass again, so it
  // must come first. One setup serves all three lengths.
  ASSERT_TRUE(DeviceIoControl(device_, IOCTL_HX_PACKET_SETUP, &setup, kHxPacketSetupSize, nullptr, 0));

  const Bytes original = Random(1456);
  Bytes data = original;
  for (std::uint32_t packetLen : {64u, 576u, 1456u}) {
    SCOPED_TRACE(packetLen);
    HxPacketRequest request{};
    request.digestPtr = digest.data();
    request.keyPtr = key.data();
    request.ivPtr = iv.data();
    request.macStatePtr = state.data();
    request.dataPtr = data.data();
    request.dataLen = static_cast<std::uint32_t>(data.size());
    request.packetLen = packetLen;
    request.macKeyPtr = macKey.data();
    HxResult result{};
    request.operation = kPacketEncrypt;
    ASSERT_TRUE(
        DeviceIoControl(device_, IOCTL_HX_PACKET_REQUEST, &request, kHxPacketRequestSize, &result, sizeof result));
    ASSERT_EQ(result.result, kResultOk);
    const Bytes head(original.begin(), original.begin() + packetLen);
    const Bytes cipherText = Cbc(false, true, key, iv, head);
    EXPECT_EQ(Bytes(data.begin(), data.begin() + packetLen), cipherText);
    // Bytes past packetLen must stay untouched: at 64, the remaining 1392. At 1456 the packet
    // fills the buffer and this tail is empty.
    EXPECT_EQ(Bytes(data.begin() + packetLen, data.end()), Bytes(original.begin() + packetLen, original.end()));
    EXPECT_EQ(digest, Hmac(false, macKey, cipherText));

    // Cleared so that the digest left by encryption cannot pass for one delivered by decryption.
    std::fill(digest.begin(), digest.end(), 0);
    request.operation = kPacketDecrypt;
    ASSERT_TRUE(
        DeviceIoControl(device_, IOCTL_HX_PACKET_REQUEST, &request, kHxPacketRequestSize, &result, sizeof result));
    ASSERT_EQ(result.result, kResultOk);
    // Decryption also reports the digest of the ciphertext. The buffer holds plain data again by
    // now, so the saved cipherText is the reference.
    EXPECT_EQ(digest, Hmac(false, macKey, cipherText));
    // This also readies the next length, which reuses the buffer and expects it to start as the
    // original.
    EXPECT_EQ(data, original);
  }
  const auto stats = daemon_.Stats();
  // The lengths add up to 2096 bytes: 262 blocks of 8, and 16768 bits. No snapshot is subtracted,
  // so this relies on the fixture's daemon having done no other work.
  EXPECT_EQ(stats[0], (64u + 576u + 1456u) / 8) << "blocksEncrypted";
  EXPECT_EQ(stats[3], (64u + 576u + 1456u) * 8) << "bitsDecrypted";
}

}  // namespace
