/*
 * Runs the engines on small known answers and reports a single pass or fail. RunSelfTest calls
 * five independent checks, for keys, modular arithmetic, random bits, CryptoRun and packets, and
 * combines their results. The key and math checks use numbers small enough to follow by hand,
 * while the cipher and HMAC checks share the constants defined between them. Random output has no
 * expected value, so only its shape is tested.
 */
#include "hx/engines/self_test.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <string_view>

#include "hx/engines/crypto_run.hpp"
#include "hx/engines/key_engine.hpp"
#include "hx/engines/math_engine.hpp"
#include "hx/engines/packet_engine.hpp"
#include "hx/engines/rng.hpp"
#include "sha1_chaining.hpp"

namespace hx::engines {

namespace {

// Small numbers are written as Bytes{...}: little-endian, like every number at
// the engines' interface.
bool Equals(const std::optional<Bytes>& value, const Bytes& expected) { return value && *value == expected; }

ByteView Text(std::string_view text) {
  return ByteView(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}

// The CRT case traced: m1 = 81^3 mod 11 = 9 and m2 = 81^7 mod 13 = 3, so h = (3 - 9) * 6 mod 13 =
// 3 and the result is 9 + 11 * 3 = 42.
bool KeyEngineAnswers() {
  // 4^13 mod 497 = 445
  if (!Equals(ModExp(Bytes{4}, Bytes{13}, Bytes{0xF1, 0x01}), {0xBD, 0x01})) {
    return false;
  }
  // n = 11 * 13, e = 7, d = 103: 42^7 mod 143 = 81, and back by CRT with
  // dp = 3, dq = 7, pinv = 11^-1 mod 13 = 6.
  if (!Equals(ModExp(Bytes{42}, Bytes{7}, Bytes{143}), {81}) ||
      !Equals(ModExpCrt(Bytes{81}, Bytes{11}, Bytes{13}, Bytes{3}, Bytes{7}, Bytes{6}), {42})) {
    return false;
  }
  // Diffie-Hellman on p = 23, g = 5: x = 6 gives 8; with the peer's 19 the key is 2.
  const auto pair = DhGenerate(Bytes{5}, Bytes{23}, Bytes{6}, 0);
  // Since the private value is supplied, none is drawn and a randomBits of 0 is accepted; the same
  // 6 must come back.
  if (!pair || pair->publicValue != Bytes{8} || pair->privateValue != Bytes{6} ||
      !Equals(DhAgree(Bytes{19}, Bytes{6}, Bytes{23}), {2})) {
    return false;
  }
  // DSA with p = 23, q = 11, g = 4, x = 3 (y = 18), H = 7, k = 5: r = 1, s = 2.
  const auto signature = DsaSign(Bytes{7}, Bytes{23}, Bytes{11}, Bytes{4}, Bytes{3}, Bytes{5});
  // g^k mod p = 4^5 mod 23 = 12, so r = 12 mod 11 = 1. The inverse of 5 mod 11 is 9, so s = 9 * (7
  // + 3 * 1) mod 11 = 2.
  if (!signature || signature->r != Bytes{1} || signature->s != Bytes{2}) {
    return false;
  }
  // DsaVerify returns v, not a verdict, so a valid signature shows as v equal to r. Here w = 6, u1
  // = 9 and u2 = 6, giving 13 * 8 mod 23 = 12 and v = 12 mod 11 = 1.
  return Equals(DsaVerify(Bytes{7}, Bytes{23}, Bytes{11}, Bytes{4}, Bytes{18}, Bytes{1}, Bytes{2}), {1});
}

bool MathEngineAnswers() {
  struct Case {
    std::uint32_t operation;
    Bytes n, x, a, b, c;
  };
  // Each row is operation, n, x, a, b and the expected c. The subtraction shows that 3 - 5 mod 7
  // comes back as 5, not as a negative number. The exponentiation has the even modulus 1000, which
  // gets no Montgomery context. The last two rows differ in x: the inverse of 3 mod 11 is 4, and
  // with x = 5 it becomes 20 mod 11 = 9.
  const Case cases[] = {
      {HX_MATH_MOD_ADD, {97}, {}, {100}, {50}, {53}},    {HX_MATH_MOD_SUB, {7}, {}, {3}, {5}, {5}},
      {HX_MATH_MOD_MUL, {17}, {}, {12}, {13}, {3}},      {HX_MATH_MOD_EXP, {0xE8, 0x03}, {}, {2}, {10}, {24}},
      {HX_MATH_MOD_REM, {7}, {}, {0xE8, 0x03}, {}, {6}}, {HX_MATH_MOD_INV, {11}, {}, {3}, {}, {4}},
      {HX_MATH_MOD_INV, {11}, {5}, {3}, {}, {9}},
  };
  return std::all_of(std::begin(cases), std::end(cases), [](const Case& c) {
    return Equals(RunMathOperation(c.operation, {c.n, c.x, c.a, c.b}), c.c);
  });
}

// Sixteen zero bytes in a row are too unlikely to be chance, so they count as a failure. The
// 13-bit draw must fill two bytes with the top three bits of the last one clear.
bool RandomGeneratorWorks() {
  const auto wide = RandomBits(128);
  const auto odd = RandomBits(13);
  return wide && wide->size() == 16 && std::any_of(wide->begin(), wide->end(), [](std::uint8_t b) { return b != 0; }) &&
         odd && odd->size() == 2 && (odd->back() & 0xE0) == 0;
}

// 3DES-CBC, keys K1, K2, K3 of the classic example, IV 01..08.
constexpr std::array<std::uint8_t, 24> kTripleDesKey = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF,
                                                        0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF, 0x01,
                                                        0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF, 0x01, 0x23};
constexpr std::array<std::uint8_t, 8> kTripleDesIv = {1, 2, 3, 4, 5, 6, 7, 8};
// The ciphertext below belongs to exactly these 24 characters, so changing the spelling would
// break the checks. They make three whole DES blocks.
constexpr std::string_view kTripleDesPlain = "The qufck brown fox jump";
constexpr std::array<std::uint8_t, 24> kTripleDesCipher = {0x79, 0x20, 0x86, 0x0D, 0xD6, 0xFB, 0x33, 0x21,
                                                           0x6A, 0xF2, 0x9C, 0xD1, 0x67, 0xED, 0x0E, 0x0C,
                                                           0x78, 0x90, 0x8D, 0x35, 0x9A, 0x1E, 0x6D, 0xDD};

// The HMAC key of the first HMAC test case (twenty 0x0B), zero-filled to 64
// bytes, which HMAC treats the same way.
std::array<std::uint8_t, 64> HmacKey(std::size_t length) {
  std::array<std::uint8_t, 64> key{};
  // The expected digests belong to different key lengths: 16 bytes for MD5, 20 for SHA-1.
  std::fill_n(key.begin(), length, 0x0B);
  return key;
}
constexpr std::string_view kHmacMessage = "Hi There";
constexpr std::array<std::uint8_t, 16> kHmacMd5 = {0x92, 0x94, 0x72, 0x7a, 0x36, 0x38, 0xbb, 0x1c,
                                                   0x13, 0xf4, 0x8e, 0xf8, 0x15, 0x8b, 0xfc, 0x9d};
constexpr std::array<std::uint8_t, 20> kHmacSha1 = {0xb6, 0x17, 0x31, 0x86, 0x55, 0x05, 0x72, 0x64, 0xe2, 0x8b,
                                                    0xc0, 0xb6, 0xfb, 0x37, 0x8c, 0x8e, 0xf1, 0x46, 0xbe, 0x00};

bool CryptoRunAnswers() {
  const std::array<std::uint8_t, 8> zeroIv{};
  // Single DES has an eight-byte key; the other sixteen bytes of the array are zero-filled.
  const std::array<std::uint8_t, 24> desKey{0x13, 0x34, 0x57, 0x79, 0x9B, 0xBC, 0xDF, 0xF1};
  const Bytes desPlain = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};
  const Bytes desCipher = {0x85, 0xE8, 0x13, 0x54, 0x0F, 0x0A, 0xB4, 0x05};
  const auto unusedAuthKey = HmacKey(0);
  // With a zero IV, the first CBC block equals plain DES of that block, so a one-block DES example
  // serves as the expected answer.
  const auto des = CryptoRun(CRYPTO_ENCODE | CRYPTO_DES, zeroIv, desKey, unusedAuthKey, desPlain, 1);
  if (!des.ok() || des.output != desCipher) {
    return false;
  }
  // This one decrypts, so the two cipher cases cover both directions.
  const auto tdes =
      CryptoRun(CRYPTO_DECODE | CRYPTO_3DES, kTripleDesIv, kTripleDesKey, unusedAuthKey, kTripleDesCipher, 1);
  const auto plain = Text(kTripleDesPlain);
  if (!tdes.ok() || !std::equal(tdes.output.begin(), tdes.output.end(), plain.begin(), plain.end())) {
    return false;
  }
  // Authentication only: a packet followed by its known digest passes the check.
  auto authOnly = [&](std::uint32_t flags, std::size_t keyLength, ByteView digest) {
    Bytes packet(kHmacMessage.begin(), kHmacMessage.end());
    packet.insert(packet.end(), digest.begin(), digest.end());
    const auto run = CryptoRun(flags, zeroIv, kTripleDesKey, HmacKey(keyLength), packet, 1);
    const auto message = Text(kHmacMessage);
    // The output must be the message alone, without the digest that followed it in the packet.
    return run.ok() && std::equal(run.output.begin(), run.output.end(), message.begin(), message.end());
  };
  return authOnly(CRYPTO_MD5, 16, kHmacMd5) && authOnly(CRYPTO_SHA1, 20, kHmacSha1);
}

bool PacketEngineAnswers() {
  const auto key = HmacKey(20);
  const PacketState state = PacketSetup(key);
  // Taking the state apart here checks its layout against a published HMAC value, which the round
  // trip below could not do by itself.
  detail::Sha1Chaining inner{};
  detail::Sha1Chaining outer{};
  std::copy_n(state.begin(), inner.size(), inner.begin());
  std::copy_n(state.begin() + inner.size(), outer.size(), outer.begin());
  if (detail::HmacSha1FromChaining(inner, outer, Text(kHmacMessage)) != kHmacSha1) {
    return false;
  }
  const auto plain = Text(kTripleDesPlain);
  std::array<std::uint8_t, 24> data{};
  std::copy(plain.begin(), plain.end(), data.begin());
  std::array<std::uint8_t, 20> sealDigest{};
  std::array<std::uint8_t, 20> openDigest{};
  // The order matters because data is reused: it goes in as plaintext, must then equal the known
  // ciphertext, and is turned back by the second call.
  if (PacketOperation(kPacketEncrypt, kTripleDesKey, kTripleDesIv, state, data, sealDigest) != PacketStatus::Ok ||
      data != kTripleDesCipher ||
      PacketOperation(kPacketDecrypt, kTripleDesKey, kTripleDesIv, state, data, openDigest) != PacketStatus::Ok) {
    return false;
  }
  // Both directions authenticate the same ciphertext, so their digests must agree.
  return sealDigest == openDigest && std::equal(data.begin(), data.end(), plain.begin());
}

}  // namespace

bool RunSelfTest() noexcept try {
  // Every check runs, so that one failure does not hide another in a debugger.
  const bool results[] = {KeyEngineAnswers(), MathEngineAnswers(), RandomGeneratorWorks(), CryptoRunAnswers(),
                          PacketEngineAnswers()};
  return std::all_of(std::begin(results), std::end(results), [](bool ok) { return ok; });
} catch (...) {  // out of memory
  return false;
}

}  // namespace hx::engines
