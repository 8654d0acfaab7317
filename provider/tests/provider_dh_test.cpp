// Diffie-Hellman through the provider against OpenSSL's default provider alone, with
// the board and with the driver gone: key pairs on the finite-field groups and on the
// parameters of a PKCS #3 file, the shared secret from both sides (padded and not),
// keys passed between the two providers, and peer values that must fail, at the same
// step as the default provider fails them.
#include <gtest/gtest.h>
#include <openssl/core_names.h>
#include <openssl/decoder.h>
#include <openssl/dh.h>
#include <openssl/evp.h>
#include <openssl/provider.h>

#include <string>

#include "provider_test_support.hpp"

namespace hx::provider::testing {
namespace {

// RFC 7919's private-value lengths for its groups, which OpenSSL uses.
struct Domain {
  const char* name;
  const char* group;  // null: the parameters file's
  int privateBits;    // the longest private value OpenSSL draws
};
const Domain kDomains[] = {
    {"ffdhe2048", "ffdhe2048", 225},
    {"ffdhe3072", "ffdhe3072", 275},
    {"ffdhe4096", "ffdhe4096", 325},
    {"a PKCS #3 parameters file", nullptr, 2046},
};

std::string ParamsFilePem() {
  static const std::string pem = [] {
    BioPtr bio(BIO_new_file(HX_DH_PARAMS_FILE, "r"));
    std::string text;
    char buffer[512];
    int got = 0;
    while (bio && (got = BIO_read(bio.get(), buffer, sizeof buffer)) > 0)
      text.append(buffer, static_cast<std::size_t>(got));
    return text;
  }();
  return pem;
}

// The domain parameters in `libctx`: the group's, or the file's read by the decoders.
PkeyPtr DomainParameters(OSSL_LIB_CTX* libctx, const Domain& domain) {
  if (domain.group != nullptr) {
    const PkeyCtxPtr ctx(EVP_PKEY_CTX_new_from_name(libctx, "DH", nullptr));
    EVP_PKEY* params = nullptr;
    if (!ctx || EVP_PKEY_paramgen_init(ctx.get()) != 1 || EVP_PKEY_CTX_set_group_name(ctx.get(), domain.group) != 1 ||
        EVP_PKEY_generate(ctx.get(), &params) != 1) {
      return nullptr;
    }
    return PkeyPtr(params);
  }
  const std::string pem = ParamsFilePem();
  EVP_PKEY* decoded = nullptr;
  OSSL_DECODER_CTX* decoder =
      OSSL_DECODER_CTX_new_for_pkey(&decoded, "PEM", nullptr, "DH", EVP_PKEY_KEY_PARAMETERS, libctx, nullptr);
  const auto* data = reinterpret_cast<const unsigned char*>(pem.data());
  std::size_t length = pem.size();
  const bool read = decoder != nullptr && OSSL_DECODER_from_data(decoder, &data, &length) == 1;
  OSSL_DECODER_CTX_free(decoder);
  const PkeyPtr file(read ? decoded : nullptr);
  // The decoders are the default provider's, and a key generation from a template
  // is the template's key management's: the numbers are taken as libssl takes its
  // built-in parameters, by the preferred key management.
  OSSL_PARAM* numbers = nullptr;
  if (!file || EVP_PKEY_todata(file.get(), EVP_PKEY_KEY_PARAMETERS, &numbers) != 1) return nullptr;
  const WipedParamsPtr owned(numbers);
  const PkeyCtxPtr ctx(EVP_PKEY_CTX_new_from_name(libctx, "DH", nullptr));
  EVP_PKEY* params = nullptr;
  if (!ctx || EVP_PKEY_fromdata_init(ctx.get()) != 1 ||
      EVP_PKEY_fromdata(ctx.get(), &params, EVP_PKEY_KEY_PARAMETERS, owned.get()) != 1) {
    return nullptr;
  }
  return PkeyPtr(params);
}

// A key pair in `libctx`: by group name the way TLS 1.3 makes one, or from the
// parameters as a template the way TLS 1.2 does.
PkeyPtr GenerateKeyPair(OSSL_LIB_CTX* libctx, const Domain& domain, std::string* provider) {
  PkeyPtr params;
  PkeyCtxPtr ctx;
  if (domain.group != nullptr) {
    ctx.reset(EVP_PKEY_CTX_new_from_name(libctx, "DH", nullptr));
  } else {
    params = DomainParameters(libctx, domain);
    if (!params) return nullptr;
    ctx.reset(EVP_PKEY_CTX_new_from_pkey(libctx, params.get(), nullptr));
  }
  EVP_PKEY* key = nullptr;
  if (!ctx || EVP_PKEY_keygen_init(ctx.get()) != 1 ||
      (domain.group != nullptr && EVP_PKEY_CTX_set_group_name(ctx.get(), domain.group) != 1) ||
      EVP_PKEY_generate(ctx.get(), &key) != 1) {
    return nullptr;
  }
  if (provider != nullptr) *provider = OperationProvider(ctx.get());
  return PkeyPtr(key);
}

BnPtr Number(const EVP_PKEY* key, const char* name) {
  BIGNUM* value = nullptr;
  EVP_PKEY_get_bn_param(key, name, &value);
  return BnPtr(value);
}

// The key's public half as the default provider has it in `libctx`, from its numbers.
PkeyPtr PublicHalf(OSSL_LIB_CTX* libctx, const EVP_PKEY* key) {
  OSSL_PARAM* numbers = nullptr;
  if (EVP_PKEY_todata(key, EVP_PKEY_PUBLIC_KEY, &numbers) != 1) return nullptr;
  const WipedParamsPtr owned(numbers);
  const PkeyCtxPtr ctx(EVP_PKEY_CTX_new_from_name(libctx, "DH", "provider=default"));
  EVP_PKEY* made = nullptr;
  if (!ctx || EVP_PKEY_fromdata_init(ctx.get()) != 1 ||
      EVP_PKEY_fromdata(ctx.get(), &made, EVP_PKEY_PUBLIC_KEY, owned.get()) != 1) {
    return nullptr;
  }
  return PkeyPtr(made);
}

// Where a derivation stopped, and what it gave.
enum class Step { Init, Peer, Length, Derive, Done };
const char* StepName(Step step) {
  switch (step) {
    case Step::Init: return "init";
    case Step::Peer: return "set_peer";
    case Step::Length: return "length";
    case Step::Derive: return "derive";
    case Step::Done: return "done";
  }
  return "?";
}
struct Derived {
  Step step = Step::Init;
  Bytes secret;
  std::string provider;
};

Derived Derive(OSSL_LIB_CTX* libctx, EVP_PKEY* own, EVP_PKEY* peer, bool pad) {
  Derived result;
  const PkeyCtxPtr ctx(EVP_PKEY_CTX_new_from_pkey(libctx, own, nullptr));
  if (!ctx || EVP_PKEY_derive_init(ctx.get()) != 1 || EVP_PKEY_CTX_set_dh_pad(ctx.get(), pad ? 1 : 0) != 1) {
    return result;
  }
  result.provider = OperationProvider(ctx.get());
  result.step = Step::Peer;
  if (EVP_PKEY_derive_set_peer(ctx.get(), peer) != 1) return result;
  result.step = Step::Length;
  std::size_t length = 0;
  if (EVP_PKEY_derive(ctx.get(), nullptr, &length) != 1) return result;
  result.step = Step::Derive;
  result.secret.resize(length);
  if (EVP_PKEY_derive(ctx.get(), result.secret.data(), &length) != 1) {
    result.secret.clear();
    return result;
  }
  result.secret.resize(length);
  result.step = Step::Done;
  return result;
}

enum class Driver { Boards, Gone };
void PrintTo(Driver driver, std::ostream* out) { *out << (driver == Driver::Boards ? "the board" : "no driver"); }

class ProviderDhTest : public ::testing::TestWithParam<Driver> {
 protected:
  static void SetUpTestSuite() {
    referenceCtx_.reset(OSSL_LIB_CTX_new());
    ASSERT_NE(OSSL_PROVIDER_load(referenceCtx_.get(), "default"), nullptr);
  }
  static void TearDownTestSuite() { referenceCtx_.reset(); }

  void SetUp() override {
    ASSERT_TRUE(helixor_.loaded());
    if (GetParam() == Driver::Gone) OffloadEnvironment::Get().daemon().Stop();
  }
  void TearDown() override {
    if (GetParam() == Driver::Gone) OffloadEnvironment::Get().daemon().Start();
  }
  bool board() const { return GetParam() == Driver::Boards; }

  static inline LibCtxPtr referenceCtx_;
  HelixorLibCtx helixor_;
};

TEST_P(ProviderDhTest, KeyPairsAndSharedSecretsAreTheDefaultProvidersOnEveryDomain) {
  for (const Domain& domain : kDomains) {
    SCOPED_TRACE(domain.name);
    const unsigned long before = board() ? KeyOps() : 0;
    std::string generatedBy;
    const PkeyPtr ours = GenerateKeyPair(helixor_.get(), domain, &generatedBy);
    ASSERT_TRUE(ours);
    EXPECT_EQ(generatedBy, "helixor");
    if (board()) {
      EXPECT_EQ(KeyOps() - before, 1u) << "the public value is one board request";
    }
    const PkeyPtr theirs = GenerateKeyPair(referenceCtx_.get(), domain, nullptr);
    ASSERT_TRUE(theirs);

    // The key pair is sound as the default provider sees it: y = g^x mod p, x of the
    // length OpenSSL draws, the parameters the default provider's own.
    const BnPtr p = Number(ours.get(), OSSL_PKEY_PARAM_FFC_P), g = Number(ours.get(), OSSL_PKEY_PARAM_FFC_G),
                x = Number(ours.get(), OSSL_PKEY_PARAM_PRIV_KEY), y = Number(ours.get(), OSSL_PKEY_PARAM_PUB_KEY);
    ASSERT_TRUE(p && g && x && y);
    const BnPtr expected(BN_new());
    BN_CTX* bn = BN_CTX_new();
    ASSERT_EQ(BN_mod_exp(expected.get(), g.get(), x.get(), p.get(), bn), 1);
    BN_CTX_free(bn);
    EXPECT_EQ(BN_cmp(expected.get(), y.get()), 0) << "y is not g^x mod p";
    EXPECT_LE(BN_num_bits(x.get()), domain.privateBits);
    EXPECT_GT(BN_num_bits(x.get()), domain.privateBits - 64);
    EXPECT_EQ(EVP_PKEY_parameters_eq(ours.get(), theirs.get()), 1);
    char ourGroup[32] = {}, theirGroup[32] = {};
    EXPECT_EQ(EVP_PKEY_get_group_name(ours.get(), ourGroup, sizeof ourGroup, nullptr),
              EVP_PKEY_get_group_name(theirs.get(), theirGroup, sizeof theirGroup, nullptr));
    EXPECT_STREQ(ourGroup, theirGroup);
    for (const char* name : {OSSL_PKEY_PARAM_BITS, OSSL_PKEY_PARAM_SECURITY_BITS, OSSL_PKEY_PARAM_MAX_SIZE}) {
      int mine = 0, reference = 0;
      EXPECT_EQ(EVP_PKEY_get_int_param(ours.get(), name, &mine), 1);
      EXPECT_EQ(EVP_PKEY_get_int_param(theirs.get(), name, &reference), 1);
      EXPECT_EQ(mine, reference) << name;
    }
    const PkeyCtxPtr check(EVP_PKEY_CTX_new_from_pkey(referenceCtx_.get(), ours.get(), nullptr));
    EXPECT_EQ(EVP_PKEY_check(check.get()), 1) << "the default provider finds the key pair valid";

    // Each side derives with the other's public half; the peers come as the other
    // provider's keys.
    const PkeyPtr ourPublic = PublicHalf(referenceCtx_.get(), ours.get());
    const PkeyPtr theirPublic = PublicHalf(helixor_.get(), theirs.get());
    ASSERT_TRUE(ourPublic && theirPublic);
    for (const bool pad : {true, false}) {
      SCOPED_TRACE(pad ? "padded" : "unpadded");
      const unsigned long beforeDerive = board() ? KeyOps() : 0;
      const Derived mine = Derive(helixor_.get(), ours.get(), theirPublic.get(), pad);
      const Derived reference = Derive(referenceCtx_.get(), theirs.get(), ourPublic.get(), pad);
      ASSERT_EQ(StepName(mine.step), std::string(StepName(Step::Done)));
      ASSERT_EQ(StepName(reference.step), std::string(StepName(Step::Done)));
      EXPECT_EQ(mine.provider, "helixor");
      EXPECT_EQ(mine.secret, reference.secret);
      if (board()) {
        EXPECT_EQ(KeyOps() - beforeDerive, 1u) << "the shared secret is one board request";
      }
    }

    // Our key pair handed to the default provider derives the same there; a key pair
    // of the default provider (a -dhparam server's) derives on the board here.
    const Derived exported = Derive(referenceCtx_.get(), ours.get(), theirPublic.get(), true);
    const Derived local = Derive(helixor_.get(), ours.get(), theirPublic.get(), true);
    EXPECT_EQ(StepName(exported.step), std::string(StepName(Step::Done)));
    EXPECT_EQ(exported.secret, local.secret);
    const unsigned long beforeImported = board() ? KeyOps() : 0;
    const Derived imported = Derive(helixor_.get(), theirs.get(), ourPublic.get(), true);
    EXPECT_EQ(imported.provider, "helixor");
    EXPECT_EQ(imported.secret, local.secret);
    if (board()) {
      EXPECT_EQ(KeyOps() - beforeImported, 1u);
    }
  }
}

// A peer value of 0, 1, p - 1 or p fails with the provider where it fails without it:
// taken as numbers, or as the encoded public key of a TLS key share.
TEST_P(ProviderDhTest, InvalidPeerValuesFailAtTheSameStep) {
  for (const Domain& domain : {kDomains[0], kDomains[3]}) {
    SCOPED_TRACE(domain.name);
    const PkeyPtr ours = GenerateKeyPair(helixor_.get(), domain, nullptr);
    const PkeyPtr theirs = GenerateKeyPair(referenceCtx_.get(), domain, nullptr);
    ASSERT_TRUE(ours && theirs);
    const BnPtr p = Number(theirs.get(), OSSL_PKEY_PARAM_FFC_P);
    const BnPtr pMinusOne(BN_dup(p.get()));
    BN_sub_word(pMinusOne.get(), 1);
    const BnPtr zero(BN_new()), one(BN_new());
    BN_zero(zero.get());
    BN_one(one.get());
    for (const auto& [name, value] : {std::pair{"0", zero.get()}, std::pair{"1", one.get()},
                                      std::pair{"p - 1", pMinusOne.get()}, std::pair{"p", p.get()}}) {
      SCOPED_TRACE(name);
      // As numbers: the domain parameters and the value.
      auto peerFromNumbers = [&](OSSL_LIB_CTX* libctx, EVP_PKEY* domainOf) -> PkeyPtr {
        OSSL_PARAM* params = nullptr;
        if (EVP_PKEY_todata(domainOf, EVP_PKEY_KEY_PARAMETERS, &params) != 1) return nullptr;
        const WipedParamsPtr domainParams(params);
        const platform::ParamBldPtr builder(OSSL_PARAM_BLD_new());
        OSSL_PARAM_BLD_push_BN(builder.get(), OSSL_PKEY_PARAM_PUB_KEY, value);
        const WipedParamsPtr pub(OSSL_PARAM_BLD_to_param(builder.get()));
        OSSL_PARAM* merged = OSSL_PARAM_merge(domainParams.get(), pub.get());
        const PkeyCtxPtr ctx(EVP_PKEY_CTX_new_from_name(libctx, "DH", nullptr));
        EVP_PKEY* made = nullptr;
        const bool ok = ctx && EVP_PKEY_fromdata_init(ctx.get()) == 1 &&
                        EVP_PKEY_fromdata(ctx.get(), &made, EVP_PKEY_PUBLIC_KEY, merged) == 1;
        OSSL_PARAM_free(merged);
        return ok ? PkeyPtr(made) : nullptr;
      };
      const PkeyPtr ourPeer = peerFromNumbers(helixor_.get(), ours.get());
      const PkeyPtr theirPeer = peerFromNumbers(referenceCtx_.get(), theirs.get());
      ASSERT_EQ(static_cast<bool>(ourPeer), static_cast<bool>(theirPeer)) << "taking the numbers";
      if (ourPeer) {
        const Derived mine = Derive(helixor_.get(), ours.get(), ourPeer.get(), true);
        const Derived reference = Derive(referenceCtx_.get(), theirs.get(), theirPeer.get(), true);
        EXPECT_EQ(StepName(mine.step), std::string(StepName(reference.step)));
        EXPECT_NE(mine.step, Step::Done);
      }
      // As an encoded public key, as libssl takes a peer's key share.
      auto peerFromEncoding = [&](EVP_PKEY* own) -> bool {
        const PkeyPtr peer(EVP_PKEY_new());
        Bytes encoded(static_cast<std::size_t>(BN_num_bytes(p.get())));
        BN_bn2binpad(value, encoded.data(), static_cast<int>(encoded.size()));
        return peer && EVP_PKEY_copy_parameters(peer.get(), own) == 1 &&
               EVP_PKEY_set1_encoded_public_key(peer.get(), encoded.data(), encoded.size()) == 1;
      };
      EXPECT_EQ(peerFromEncoding(ours.get()), peerFromEncoding(theirs.get()));
    }
  }
}

// y = g^x mod p of a key, by OpenSSL alone.
bool PublicValueIsGToTheX(const EVP_PKEY* key) {
  const BnPtr p = Number(key, OSSL_PKEY_PARAM_FFC_P), g = Number(key, OSSL_PKEY_PARAM_FFC_G),
              x = Number(key, OSSL_PKEY_PARAM_PRIV_KEY), y = Number(key, OSSL_PKEY_PARAM_PUB_KEY);
  const BnPtr expected(BN_new());
  BN_CTX* bn = BN_CTX_new();
  const bool computed = p && g && x && y && BN_mod_exp(expected.get(), g.get(), x.get(), p.get(), bn) == 1;
  BN_CTX_free(bn);
  return computed && BN_cmp(expected.get(), y.get()) == 0;
}

// A board whose answers are corrupted is asked, and its public value is not used; with
// EnableHWAccel = 0 nothing goes to the board. The key pairs are OpenSSL's either way.
TEST(ProviderDh, AWrongBoardAnswerOrTheSwitchOffLeavesTheKeyPairToOpenSsl) {
  hx::testing::TestDaemon& daemon = OffloadEnvironment::Get().daemon();
  {
    const HelixorLibCtx helixor;
    ASSERT_TRUE(helixor.loaded());
    daemon.Command({"inject", "1", "corrupt"});
    const unsigned long before = KeyOps();
    const PkeyPtr key = GenerateKeyPair(helixor.get(), kDomains[0], nullptr);
    daemon.Command({"inject", "1", "clear"});
    ASSERT_TRUE(key);
    EXPECT_EQ(KeyOps() - before, 1u) << "the board was asked";
    EXPECT_TRUE(PublicValueIsGToTheX(key.get())) << "the corrupted public value was used";
  }
  const HelixorLibCtx switchedOff("EnableHWAccel = 0");
  ASSERT_TRUE(switchedOff.loaded());
  const unsigned long before = KeyOps();
  const PkeyPtr ours = GenerateKeyPair(switchedOff.get(), kDomains[0], nullptr);
  const PkeyPtr peer = GenerateKeyPair(switchedOff.get(), kDomains[0], nullptr);
  ASSERT_TRUE(ours && peer);
  const Derived derived = Derive(switchedOff.get(), ours.get(), peer.get(), true);
  EXPECT_EQ(derived.step, Step::Done);
  EXPECT_EQ(derived.secret, Derive(switchedOff.get(), peer.get(), ours.get(), true).secret);
  EXPECT_TRUE(PublicValueIsGToTheX(ours.get()));
  EXPECT_EQ(KeyOps(), before) << "switched off, yet the board was asked";
  // The switch is the process's: on again for the tests after this one.
  const HelixorLibCtx switchedOn("EnableHWAccel = 1");
  ASSERT_TRUE(switchedOn.loaded());
  EXPECT_TRUE(GenerateKeyPair(switchedOn.get(), kDomains[0], nullptr));
}

// X9.42 keys (DHX) have a key management the provider does not offer: their key
// exchange stays the default provider's, and derives as it does.
TEST(ProviderDh, X942KeysStayWithTheDefaultProvider) {
  const HelixorLibCtx helixor;
  ASSERT_TRUE(helixor.loaded());
  auto dhx = [&] {
    const PkeyCtxPtr ctx(EVP_PKEY_CTX_new_from_name(helixor.get(), "DHX", nullptr));
    EVP_PKEY* key = nullptr;
    if (!ctx || EVP_PKEY_keygen_init(ctx.get()) != 1 || EVP_PKEY_CTX_set_group_name(ctx.get(), "ffdhe2048") != 1 ||
        EVP_PKEY_generate(ctx.get(), &key) != 1) {
      return PkeyPtr();
    }
    return PkeyPtr(key);
  };
  const PkeyPtr ours = dhx(), peer = dhx();
  ASSERT_TRUE(ours && peer);
  const Derived derived = Derive(helixor.get(), ours.get(), peer.get(), true);
  EXPECT_EQ(StepName(derived.step), std::string(StepName(Step::Done)));
  EXPECT_EQ(derived.provider, "default");
  EXPECT_EQ(derived.secret, Derive(helixor.get(), peer.get(), ours.get(), true).secret);
}

INSTANTIATE_TEST_SUITE_P(Drivers, ProviderDhTest, ::testing::Values(Driver::Boards, Driver::Gone),
                         [](const ::testing::TestParamInfo<Driver>& driver) {
                           return driver.param == Driver::Boards ? "WithTheBoard" : "WithoutADriver";
                         });

}  // namespace
}  // namespace hx::provider::testing
