// The emulated boards' key and math engines, through the driver interface, against
// OpenSSL computing the same results independently.
#include <gtest/gtest.h>
#include <openssl/core_names.h>
#include <openssl/dsa.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/sha.h>

#include <atomic>
#include <thread>
#include <vector>

#include "driver_client.hpp"
#include "hx/devaccess/discovery.hpp"
#include "ossl_reference.hpp"
#include "test_daemon.hpp"

using namespace hx::devaccess;
using namespace hx::testref;

namespace {

// Sends RSA, Diffie-Hellman, DSA, modular math and random number requests to the driver and
// compares the answers with OpenSSL's. One daemon serves the whole suite, and each test opens its
// own handle before it runs. Numbers travel as little-endian bytes in Operands, while OpenSSL
// works with BIGNUMs or big-endian bytes, so the tests convert on the way in and out. Output
// lengths are written back into the request, and each result is read by that length.
class KeyConformance : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { daemon_ = new hx::testing::TestDaemon(); }
  static void TearDownTestSuite() {
    delete daemon_;
    daemon_ = nullptr;
  }
  void SetUp() override {
    device_ = OpenLibraryDevice();
    ASSERT_TRUE(device_.valid());
  }
  static hx::testing::TestDaemon* daemon_;
  DeviceHandle device_;
};
hx::testing::TestDaemon* KeyConformance::daemon_ = nullptr;

// OpenSSL's own RSA operation with no padding on the same input: the public one
// (encryption) or the private one (decryption).
Bytes RsaRaw(EVP_PKEY* key, const Bytes& inputLe, std::size_t size, bool publicOperation) {
  Bytes in(size);
  Bn bn = BnFromLe(inputLe);
  BN_bn2binpad(bn.get(), in.data(), static_cast<int>(size));
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(key, nullptr);
  EXPECT_EQ(publicOperation ? EVP_PKEY_encrypt_init(ctx) : EVP_PKEY_decrypt_init(ctx), 1);
  EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_NO_PADDING);
  Bytes out(size);
  std::size_t outLen = size;
  EXPECT_EQ(publicOperation ? EVP_PKEY_encrypt(ctx, out.data(), &outLen, in.data(), in.size())
                            : EVP_PKEY_decrypt(ctx, out.data(), &outLen, in.data(), in.size()),
            1);
  EVP_PKEY_CTX_free(ctx);
  Bn result(BN_bin2bn(out.data(), static_cast<int>(outLen), nullptr));
  return LeFromBn(result.get());
}

// A CRT key request of `key`'s numbers (p, q, dp, dq and p^-1 mod q) for `c`; the
// board's result, or empty when the call or the request failed.
Bytes CrtOnBoard(const DeviceHandle& device, EVP_PKEY* key, const BIGNUM* c, unsigned bits) {
  Bn p = GetBn(key, OSSL_PKEY_PARAM_RSA_FACTOR1), q = GetBn(key, OSSL_PKEY_PARAM_RSA_FACTOR2),
     dp = GetBn(key, OSSL_PKEY_PARAM_RSA_EXPONENT1), dq = GetBn(key, OSSL_PKEY_PARAM_RSA_EXPONENT2);
  BN_CTX* ctx = BN_CTX_new();
  Bn pinv(BN_mod_inverse(nullptr, p.get(), q.get(), ctx));
  BN_CTX_free(ctx);
  Operand in = Operand::In(LeFromBn(c, bits / 8), bits), out = Operand::Out(bits), pp = Operand::In(LeFromBn(p.get())),
          qq = Operand::In(LeFromBn(q.get())), ddp = Operand::In(LeFromBn(dp.get())),
          ddq = Operand::In(LeFromBn(dq.get())), pi = Operand::In(LeFromBn(pinv.get()));
  HxKeyRequest crt = RsaModExpCrtRequest(out, in, pp, qq, ddp, ddq, pi);
  auto sent = SendKeyRequest(device, crt);
  if (!sent.called || sent.result.result != kResultOk) return {};
  return out.Value(crt.rsa.output.bits);
}

TEST_F(KeyConformance, RsaPublicPrivateAndCrtMatchOpenSsl) {
  for (unsigned bits : {512u, 1024u, 2048u, 4096u}) {
    SCOPED_TRACE(bits);
    Pkey key = GenerateKey("RSA", bits);
    Bn n = GetBn(key.get(), OSSL_PKEY_PARAM_RSA_N), e = GetBn(key.get(), OSSL_PKEY_PARAM_RSA_E),
       d = GetBn(key.get(), OSSL_PKEY_PARAM_RSA_D);
    ASSERT_TRUE(BN_is_word(e.get(), RSA_F4));
    Bn c = NewBn();
    BN_rand_range(c.get(), n.get());
    const Bytes expected = RsaRaw(key.get(), LeFromBn(c.get()), bits / 8, false);
    Operand in = Operand::In(LeFromBn(c.get(), bits / 8), bits), mod = Operand::In(LeFromBn(n.get()), bits);

    // Plain: c^exponent mod n, input and modulus as long as the modulus.
    auto plainRequest = [&](const BIGNUM* exponent) {
      Operand out = Operand::Out(bits), exp = Operand::In(LeFromBn(exponent));
      HxKeyRequest plain = RsaModExpRequest(out, in, mod, exp);
      auto sent = SendKeyRequest(device_, plain);
      EXPECT_TRUE(sent.called);
      EXPECT_EQ(sent.result.result, kResultOk);
      EXPECT_GT(sent.result.elapsed, 0u);
      EXPECT_EQ(plain.rsa.output.bits % 32, 0u);
      EXPECT_LE(plain.rsa.output.bits, bits);
      return out.Value(plain.rsa.output.bits);
    };
    EXPECT_EQ(plainRequest(d.get()), expected) << "private exponent";
    EXPECT_EQ(plainRequest(e.get()), RsaRaw(key.get(), LeFromBn(c.get()), bits / 8, true)) << "e = 65537";

    EXPECT_EQ(CrtOnBoard(device_, key.get(), c.get(), bits), expected) << "CRT";
  }
}

// CRT requests from many clients at once on a daemon of three workers, whose halves go
// to two workers while one is idle and are computed in turn while none is, and with
// that off: every answer is OpenSSL's.
TEST(KeyRequestsUnderLoad, CrtAnswersAreOpenSslsWithTheHalvesApartOrTogether) {
  constexpr int kClients = 6, kRequests = 4;
  for (const char* halves : {"true", "false"}) {
    SCOPED_TRACE(::testing::Message() << "crt_halves_in_parallel = " << halves);
    hx::testing::TestDaemon daemon(std::string("[[board]]\ntype = 0x0610\nslot = 4\n[limits]\nworkers = 3\n") +
                                   "crt_halves_in_parallel = " + halves + "\n");
    for (const unsigned bits : {3000u, 3072u}) {
      SCOPED_TRACE(bits);
      Pkey key = GenerateKey("RSA", bits);
      Bn n = GetBn(key.get(), OSSL_PKEY_PARAM_RSA_N);
      std::atomic<int> right{0};
      std::vector<std::thread> clients;
      for (int i = 0; i < kClients; ++i) {
        clients.emplace_back([&] {
          const DeviceHandle device = OpenLibraryDevice();
          for (int r = 0; r < kRequests; ++r) {
            Bn c = NewBn();
            BN_rand_range(c.get(), n.get());
            const std::size_t bytes = (bits + 7) / 8;
            if (CrtOnBoard(device, key.get(), c.get(), bits) == RsaRaw(key.get(), LeFromBn(c.get()), bytes, false))
              ++right;
          }
        });
      }
      for (std::thread& client : clients) client.join();
      EXPECT_EQ(right.load(), kClients * kRequests);
    }
  }
}

TEST_F(KeyConformance, ResultLargerThanCapacityFailsWithoutWritingPastIt) {
  Bytes modulus(256, 0xFF);
  Operand out = Operand::Out(1024), in = Operand::In(Bytes(256, 0x77)), mod = Operand::In(modulus),
          exp = Operand::In({3});
  out.bytes.resize(out.bytes.size() + 16, 0xAB);  // guard bytes after the promised area
  HxKeyRequest request = RsaModExpRequest(out, in, mod, exp);
  auto sent = SendKeyRequest(device_, request);
  ASSERT_TRUE(sent.called);
  EXPECT_NE(sent.result.result, kResultOk);
  EXPECT_EQ(request.rsa.output.bits, 1024u) << "a failed request writes no length back";
  for (std::size_t i = 128; i < out.bytes.size(); ++i) ASSERT_EQ(out.bytes[i], 0xAB);
}

// Both keys come from the same named group, which agreement depends on: one modulus and generator
// serve both sides.
TEST_F(KeyConformance, DiffieHellmanGenerateAndAgreeMatchOpenSslDerive) {
  Pkey ours = GenerateDhKey("ffdhe2048"), peer = GenerateDhKey("ffdhe2048");
  Bn p = GetBn(ours.get(), OSSL_PKEY_PARAM_FFC_P), g = GetBn(ours.get(), OSSL_PKEY_PARAM_FFC_G),
     x = GetBn(ours.get(), OSSL_PKEY_PARAM_PRIV_KEY), y = GetBn(ours.get(), OSSL_PKEY_PARAM_PUB_KEY),
     peerY = GetBn(peer.get(), OSSL_PKEY_PARAM_PUB_KEY);

  // Generate with the caller's private value: the public value is OpenSSL's.
  Operand pub = Operand::Out(2048), priv = Operand::Out(2048), n = Operand::In(LeFromBn(p.get())),
          gen = Operand::In(LeFromBn(g.get())), user = Operand::In(LeFromBn(x.get()));
  // With userPrivate given and the random fields left at zero, the board takes the caller's value
  // and also returns it as the private value.
  HxKeyRequest generate{};
  generate.opcode = HX_OP_DH_GENERATE;
  generate.dh.publicValue = pub.Number();
  generate.dh.privateValue = priv.Number();
  generate.dh.modulus = n.Number();
  generate.dh.generator = gen.Number();
  generate.dh.userPrivate = user.Number();
  auto sent = SendKeyRequest(device_, generate);
  ASSERT_TRUE(sent.called);
  ASSERT_EQ(sent.result.result, kResultOk);
  EXPECT_EQ(pub.Value(generate.dh.publicValue.bits), LeFromBn(y.get()));
  EXPECT_EQ(priv.Value(generate.dh.privateValue.bits), LeFromBn(x.get()));

  // Agree with the peer's public value: OpenSSL's derived secret.
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(ours.get(), nullptr);
  EVP_PKEY_derive_init(ctx);
  EVP_PKEY_derive_set_peer(ctx, peer.get());
  Bytes secret(256);
  std::size_t secretLen = secret.size();
  ASSERT_EQ(EVP_PKEY_derive(ctx, secret.data(), &secretLen), 1);
  EVP_PKEY_CTX_free(ctx);
  // Converting the secret to a number removes leading zero bytes, so the comparison does not
  // depend on how OpenSSL pads it.
  Bn secretBn(BN_bin2bn(secret.data(), static_cast<int>(secretLen), nullptr));

  Operand key = Operand::Out(2048), peerPublic = Operand::In(LeFromBn(peerY.get()));
  // The fields change direction here: publicValue is now the peer's and an input, as is our
  // privateValue, and sharedKey is the only output. No generator is needed.
  HxKeyRequest agree{};
  agree.opcode = HX_OP_DH_AGREE;
  agree.dh.publicValue = peerPublic.Number();
  agree.dh.privateValue = user.Number();
  agree.dh.sharedKey = key.Number();
  agree.dh.modulus = n.Number();
  sent = SendKeyRequest(device_, agree);
  ASSERT_TRUE(sent.called);
  ASSERT_EQ(sent.result.result, kResultOk);
  EXPECT_EQ(key.Value(agree.dh.sharedKey.bits), LeFromBn(secretBn.get()));

  // Generate with a random private value of 256 bits: consistent with g^x mod p.
  Operand pub2 = Operand::Out(2048), priv2 = Operand::Out(2048);
  HxKeyRequest random{};
  random.opcode = HX_OP_DH_GENERATE;
  random.dh.publicValue = pub2.Number();
  random.dh.privateValue = priv2.Number();
  random.dh.modulus = n.Number();
  random.dh.generator = gen.Number();
  random.dh.randomBits = 256;
  random.dh.rngEnable = 1;
  sent = SendKeyRequest(device_, random);
  ASSERT_TRUE(sent.called);
  ASSERT_EQ(sent.result.result, kResultOk);
  // The board chose this exponent, so OpenSSL cannot know the answer beforehand. The test takes
  // the returned private value and recomputes the public one from it.
  Bn x2 = BnFromLe(priv2.Value(random.dh.privateValue.bits)), expected = NewBn();
  BN_CTX* bnctx = BN_CTX_new();
  BN_mod_exp(expected.get(), g.get(), x2.get(), p.get(), bnctx);
  BN_CTX_free(bnctx);
  // An upper bound and not an equality, since a random value may begin with zero bits.
  EXPECT_LE(BN_num_bits(x2.get()), 256);
  EXPECT_EQ(pub2.Value(random.dh.publicValue.bits), LeFromBn(expected.get()));
}

struct DsaCall {
  // True when the board gets the message and hashes it itself, false when it gets the finished
  // digest.
  bool hashMessage;
  // True when the caller supplies the per-signature number k, false when the board draws it.
  bool userK;
};

TEST_F(KeyConformance, DsaSignaturesVerifyWithOpenSslAndTheBoard) {
  // The 160-bit q matches the length of a SHA-1 digest, so the digest is used whole.
  Pkey params = GenerateDsaParameters(1024, 160);
  Pkey key = GenerateFromParameters(params.get());
  Bn p = GetBn(key.get(), OSSL_PKEY_PARAM_FFC_P), q = GetBn(key.get(), OSSL_PKEY_PARAM_FFC_Q),
     g = GetBn(key.get(), OSSL_PKEY_PARAM_FFC_G), x = GetBn(key.get(), OSSL_PKEY_PARAM_PRIV_KEY),
     y = GetBn(key.get(), OSSL_PKEY_PARAM_PUB_KEY);
  Operand pp = Operand::In(LeFromBn(p.get())), qq = Operand::In(LeFromBn(q.get())), gg = Operand::In(LeFromBn(g.get())),
          xx = Operand::In(LeFromBn(x.get())), yy = Operand::In(LeFromBn(y.get()));

  const Bytes messageBe = {'h', 'e', 'l', 'i', 'x', 'o', 'r', ' ', 'd', 's', 'a'};
  Bytes digest(SHA_DIGEST_LENGTH);
  SHA1(messageBe.data(), messageBe.size(), digest.data());

  for (DsaCall call : {DsaCall{false, false}, DsaCall{true, false}, DsaCall{false, true}}) {
    SCOPED_TRACE(testing::Message() << "hashMessage " << call.hashMessage << " userK " << call.userK);
    // The fragment holds the message or its hash as a little-endian number, the
    // board reading its bytes most significant first.
    Bytes source = call.hashMessage ? messageBe : digest;
    Bytes le(source.rbegin(), source.rend());
    // The length is given explicitly because leading zero bits belong to a message. The 11 bytes
    // are 88 bits, but the top byte 'h' is 0x68, so a derived length would be 87.
    Operand fragment = Operand::In(le, static_cast<std::uint32_t>(le.size() * 8));
    // The record points at this array, which serves both signing and verifying and therefore lives
    // for the whole loop pass.
    HxNumber fragments[1] = {fragment.Number()};
    // k has to be below q, and 150 bits against 160 ensures that without a reduction.
    Operand r = Operand::Out(160), s = Operand::Out(160), k = Operand::In(LeFromBn(RandomBn(150).get()));

    HxKeyRequest sign{};
    sign.opcode = HX_OP_DSA_SIGN;
    sign.dsa.fragmentCount = 1;
    sign.dsa.fragmentList = fragments;
    sign.dsa.r = r.Number();
    sign.dsa.s = s.Number();
    sign.dsa.q = qq.Number();
    sign.dsa.p = pp.Number();
    sign.dsa.g = gg.Number();
    sign.dsa.dsaKey = xx.Number();
    if (call.userK) {
      sign.dsa.userK = k.Number();
    } else {
      sign.dsa.randomBits = 160;
      sign.dsa.rngEnable = 1;
    }
    sign.dsa.hashMessage = call.hashMessage ? 1 : 0;
    auto sent = SendKeyRequest(device_, sign);
    ASSERT_TRUE(sent.called);
    ASSERT_EQ(sent.result.result, kResultOk);
    Bytes rv = r.Value(sign.dsa.r.bits), sv = s.Value(sign.dsa.s.bits);

    // OpenSSL accepts the signature over the digest.
    DSA_SIG* sig = DSA_SIG_new();
    // DSA_SIG_set0 takes ownership of both numbers, hence release(); keeping them in their owners
    // would free them twice.
    DSA_SIG_set0(sig, BnFromLe(rv).release(), BnFromLe(sv).release());
    unsigned char* der = nullptr;
    // Given a null pointer, i2d_DSA_SIG allocates the buffer itself, and OPENSSL_free releases it
    // below.
    int derLen = i2d_DSA_SIG(sig, &der);
    DSA_SIG_free(sig);
    EVP_PKEY_CTX* vctx = EVP_PKEY_CTX_new(key.get(), nullptr);
    EVP_PKEY_verify_init(vctx);
    // The digest is checked even when the board hashed the message, so this also shows that the
    // board's hash is SHA-1.
    EXPECT_EQ(EVP_PKEY_verify(vctx, der, static_cast<std::size_t>(derLen), digest.data(), digest.size()), 1);
    EVP_PKEY_CTX_free(vctx);
    OPENSSL_free(der);

    // The board's verification value equals r for the good signature, not for a bad one.
    for (bool tamper : {false, true}) {
      // r and s were trimmed of zeros, so the fixed length of 160 bits restores the full 20-byte
      // area.
      Operand rin = Operand::In(rv, 160), sin = Operand::In(sv, 160), v = Operand::Out(160);
      // Flips one low bit of s and leaves r alone. It is done before Number() is taken for the
      // request.
      if (tamper) sin.bytes[0] ^= 0x04;
      HxKeyRequest verify{};
      verify.opcode = HX_OP_DSA_VERIFY;
      verify.dsa.fragmentCount = 1;
      verify.dsa.fragmentList = fragments;
      verify.dsa.r = rin.Number();
      verify.dsa.s = sin.Number();
      verify.dsa.q = qq.Number();
      verify.dsa.p = pp.Number();
      verify.dsa.g = gg.Number();
      // The same field that held the private key for signing holds the public key for verifying.
      verify.dsa.dsaKey = yy.Number();
      verify.dsa.v = v.Number();
      verify.dsa.hashMessage = call.hashMessage ? 1 : 0;
      sent = SendKeyRequest(device_, verify);
      ASSERT_TRUE(sent.called);
      // A bad signature is no failed request: the board still reports success, and the caller has
      // to compare v with r.
      ASSERT_EQ(sent.result.result, kResultOk);
      if (tamper) {
        EXPECT_NE(v.Value(verify.dsa.v.bits), rv);
      } else {
        EXPECT_EQ(v.Value(verify.dsa.v.bits), rv);
      }
    }
  }
}

TEST_F(KeyConformance, MathOperationsMatchBignum) {
  BN_CTX* ctx = BN_CTX_new();
  for (int bits : {64, 521, 1024, 4096}) {
    // `a` may be up to 8 bits longer than the modulus, 529 against 521 for example, so operands
    // that are not yet reduced are covered. At 4096 bits it is capped to the largest operand size.
    Bn n = RandomBn(bits), a = RandomBn(std::min(bits + 8, 4096)), b = RandomBn(bits - 3), e = RandomBn(bits / 2);
    BN_set_bit(n.get(), 0);  // odd, so that inverses mostly exist
    struct Case {
      std::uint32_t operation;
      const BIGNUM* y;
      const BIGNUM* z;
      const BIGNUM* x;
    };
    Bn m = RandomBn(bits - 1), xv = RandomBn(bits - 2);
    // The subtraction takes b minus a, usually the smaller minus the larger, so the result has to
    // wrap around into the range 0 to n - 1.
    for (Case c : {Case{HX_MATH_MOD_ADD, a.get(), b.get(), nullptr}, Case{HX_MATH_MOD_SUB, b.get(), a.get(), nullptr},
                   Case{HX_MATH_MOD_MUL, a.get(), b.get(), nullptr}, Case{HX_MATH_MOD_EXP, a.get(), e.get(), nullptr},
                   Case{HX_MATH_MOD_REM, a.get(), nullptr, nullptr}, Case{HX_MATH_MOD_INV, m.get(), nullptr, nullptr},
                   Case{HX_MATH_MOD_INV, m.get(), nullptr, xv.get()}}) {
      SCOPED_TRACE(testing::Message() << bits << " bits, operation " << c.operation << (c.x ? " with X" : ""));
      Bn expected = NewBn();
      bool exists = true;
      switch (c.operation) {
        case HX_MATH_MOD_ADD: BN_mod_add(expected.get(), c.y, c.z, n.get(), ctx); break;
        case HX_MATH_MOD_SUB: BN_mod_sub(expected.get(), c.y, c.z, n.get(), ctx); break;
        case HX_MATH_MOD_MUL: BN_mod_mul(expected.get(), c.y, c.z, n.get(), ctx); break;
        case HX_MATH_MOD_EXP: BN_mod_exp(expected.get(), c.y, c.z, n.get(), ctx); break;
        case HX_MATH_MOD_REM: BN_nnmod(expected.get(), c.y, n.get(), ctx); break;
        case HX_MATH_MOD_INV:
          exists = BN_mod_inverse(expected.get(), c.y, n.get(), ctx) != nullptr;
          // With X present the operation yields y^-1 * x mod n, so the expected value needs this
          // extra multiplication.
          if (exists && c.x) BN_mod_mul(expected.get(), expected.get(), c.x, n.get(), ctx);
          break;
      }
      Operand nn = Operand::In(LeFromBn(n.get())), yy = Operand::In(LeFromBn(c.y)), result = Operand::Out(bits);
      // An absent operand becomes a number of 0 bits with a null pointer, which is how the record
      // marks a field as unused.
      Operand zz = c.z ? Operand::In(LeFromBn(c.z)) : Operand{}, xx = c.x ? Operand::In(LeFromBn(c.x)) : Operand{};
      HxMathRequest request{};
      request.operation = c.operation;
      request.w = nn.Number();
      request.x = xx.Number();
      request.y = yy.Number();
      request.z = zz.Number();
      request.result = result.Number();
      // The diagnostics program sends the record in a 104-byte buffer, the offload library in 64.
      auto sent = SendMathRequest(device_, request, bits % 2 ? kKeyRequestBufferSize : kHxMathRequestSize);
      ASSERT_TRUE(sent.called);
      // An odd modulus can still share a factor with y. OpenSSL then finds no inverse and the
      // board has to report an error as well.
      if (!exists) {
        EXPECT_NE(sent.result.result, kResultOk);
        continue;
      }
      ASSERT_EQ(sent.result.result, kResultOk);
      EXPECT_EQ(result.Value(request.result.bits), LeFromBn(expected.get()));
    }
  }
  BN_CTX_free(ctx);
}

// 8 and 12 share the factor 4, so no multiple of 8 leaves remainder 1 modulo 12. The device call
// itself succeeds, and the failure appears in the result and its error registers.
TEST_F(KeyConformance, InverseThatDoesNotExistIsAFailingResult) {
  Operand n = Operand::In({12}), m = Operand::In({8}), out = Operand::Out(32);
  HxMathRequest request{};
  request.operation = HX_MATH_MOD_INV;
  request.w = n.Number();
  request.y = m.Number();
  request.result = out.Number();
  auto sent = SendMathRequest(device_, request);
  ASSERT_TRUE(sent.called);
  EXPECT_NE(sent.result.result, kResultOk);
  EXPECT_NE(sent.result.mcr | sent.result.status, 0u);
}

TEST_F(KeyConformance, RandomNumbersDeliverTheRequestedBits) {
  for (std::uint32_t bits : {32u, 61u, 1024u}) {
    // Room for the requested bits in whole words plus 8 marker bytes: 61 bits take two words, so
    // the area is 16 bytes.
    Bytes area((bits + 31) / 32 * 4 + 8, 0xCD);
    HxRngRequest request{};
    request.length = bits;
    request.output = area.data();
    request.mode = 1;
    HxResult result{};
    ASSERT_TRUE(
        DeviceIoControl(device_, IOCTL_HX_RNG_GENERATE, &request, kKeyRequestBufferSize, &result, sizeof result));
    EXPECT_EQ(result.result, kResultOk);
    EXPECT_EQ(request.length, bits);
    // Rounded up to bytes and not words, so 61 bits use 8 bytes and the byte at index 8 must still
    // hold the marker.
    const std::size_t used = (bits + 7) / 8;
    EXPECT_EQ(area[used], 0xCD) << "nothing past the requested bits is written";
  }
}

}  // namespace
