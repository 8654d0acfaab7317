// The binding to the registered offload library, against a private hxboardd: which
// registrations bind, answers against OpenSSL, the board going away, wrong answers,
// and the process's binding read once.
#include "hx/offload_binding/expo_offload.hpp"

#include <gtest/gtest.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <poll.h>

#include <map>
#include <set>
#include <thread>

#include "binding_test_support.hpp"
#include "hx/offload_binding/offload_rsa_numbers.hpp"
#include "hx/offload_binding/pending_private_modexp.hpp"
#include "hx/platform/registry.hpp"

namespace hx::offload_binding::testing {
namespace {

using platform::Hive;
using platform::RegValue;

// One board, so that fault injection reaches every request.
constexpr const char* kOneBoard = "[[board]]\ntype = 0x0610\nslot = 4\n";

// A failed ASSERT leaves only this helper: the test is marked as failed, but its body goes on.
void Register(const std::string& name) {
  ASSERT_TRUE(
      platform::RegSetValue(Hive::LocalMachine, kOffloadRegistryKey, kExpoOffloadValueName, RegValue::String(name)));
}

// The members are built in the order declared, before each test body: registry, library folder,
// then the daemon. Bindings are created in the bodies, when all three are in place.
class ExpoOffloadTest : public ::testing::Test {
 protected:
  // Keys are made once per length and shared by the tests of a process, so the library may already
  // have seen one. Tests that count the requests of a first use generate a fresh key instead.
  // References into the map stay valid as it grows.
  static const OffloadRsaNumbers& Numbers(int bits) {
    static std::map<int, std::pair<Pkey, std::optional<OffloadRsaNumbers>>> keys;
    auto& entry = keys[bits];
    if (!entry.first) {
      entry.first = GenerateRsaKey(bits);
      entry.second = OffloadRsaNumbers::FromKey(entry.first.get());
    }
    return *entry.second;
  }

  hx::testing::TestRegistry registry_;
  SuiteFolderWithOffload suite_;
  hx::testing::TestDaemon daemon_{kOneBoard};
};

TEST_F(ExpoOffloadTest, OnlyABareNameInTheSuitesFolderBinds) {
  struct Case {
    std::string registered;
    bool binds;
  };
  // The path through ../helixor leads to the very file that the bare name binds, so it is refused
  // for its form and not for its target. The empty name stands for no offload.
  const std::vector<Case> cases = {
      {"libhxmodex.so", true},
      {"", false},
      {suite_.absoluteOutsidePath(), false},
      {"../x.so", false},
      {"../helixor/libhxmodex.so", false},
      {"libnothere.so", false},
  };
  const OffloadRsaKey& key = Numbers(1024).key();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.registered);
    Register(c.registered);
    const ExpoOffload binding = ExpoOffload::FromRegistration();
    EXPECT_EQ(binding.bound(), c.binds);
    EXPECT_EQ(binding.registeredName(), c.registered);
    // Three outcomes are told apart: bound and nothing registered both leave the refusal empty,
    // while a name that was turned down has to give a reason. For "../x.so" the right side is
    // false, so a text is required.
    EXPECT_EQ(binding.refusal().empty(), c.binds || c.registered.empty()) << binding.refusal();

    const Bytes base = RandomBelow(key.modulus);
    // The 0xAB filling shows whether a call that returned false wrote to the result.
    Bytes result(base.size(), 0xAB);
    const unsigned long before = KeyOps(daemon_);
    EXPECT_EQ(binding.PrivateModExp(key, base, result), c.binds);
    EXPECT_EQ(KeyOps(daemon_) > before, c.binds) << "the board is asked only through a bound library";
    EXPECT_EQ(result, c.binds ? OpenSslModExp(base, key.privateExponent, key.modulus) : Bytes(base.size(), 0xAB));
  }
}

TEST_F(ExpoOffloadTest, AValueThatIsNotAStringIsRefused) {
  ASSERT_TRUE(
      platform::RegSetValue(Hive::LocalMachine, kOffloadRegistryKey, kExpoOffloadValueName, RegValue::Dword(1)));
  const ExpoOffload binding = ExpoOffload::FromRegistration();
  EXPECT_FALSE(binding.bound());
  EXPECT_FALSE(binding.refusal().empty());
}

// A base below the modulus whose private exponentiation derives a new key's CRT
// operands: one whose lowest byte is 2 takes the board's plain form instead.
// The numbers of an RSA key made by OpenSSL, its CRT numbers dP, dQ and qInv among them.
std::optional<OffloadRsaNumbers> NumbersWithCrt(const EVP_PKEY* key) {
  // The order is that of FromBignums' parameters, since the values are passed on by index below.
  // Changing one means changing the other.
  const char* const names[] = {OSSL_PKEY_PARAM_RSA_N,         OSSL_PKEY_PARAM_RSA_E,
                               OSSL_PKEY_PARAM_RSA_D,         OSSL_PKEY_PARAM_RSA_FACTOR1,
                               OSSL_PKEY_PARAM_RSA_FACTOR2,   OSSL_PKEY_PARAM_RSA_EXPONENT1,
                               OSSL_PKEY_PARAM_RSA_EXPONENT2, OSSL_PKEY_PARAM_RSA_COEFFICIENT1};
  std::vector<platform::BnPtr> values;
  for (const char* name : names) {
    BIGNUM* value = nullptr;
    if (EVP_PKEY_get_bn_param(key, name, &value) != 1) return std::nullopt;
    // The handle takes ownership at once, so the numbers read so far are freed if a later name is
    // missing. FromBignums copies the bytes, so the handles may go when this returns.
    values.emplace_back(value);
  }
  return OffloadRsaNumbers::FromBignums(values[0].get(), values[1].get(), values[2].get(), values[3].get(),
                                        values[4].get(), values[5].get(), values[6].get(), values[7].get());
}

Bytes DerivingBase(std::span<const std::uint8_t> modulus) {
  Bytes base = RandomBelow(modulus);
  // Raising the lowest byte from 2 to 3 cannot carry the base past the modulus, because
  // RandomBelow leaves the highest byte zero.
  if (base[0] == 2) base[0] = 3;
  return base;
}

TEST_F(ExpoOffloadTest, AnswersAreOpenSslsForEachKeyLength) {
  const ExpoOffload binding(kHxmodexLibraryName);
  ASSERT_TRUE(binding.bound()) << binding.refusal();
  for (const int bits : {512, 1024, 2048}) {
    SCOPED_TRACE(bits);
    const Pkey fresh = GenerateRsaKey(bits);  // not in the library's cache yet
    const std::optional<OffloadRsaNumbers> numbers = OffloadRsaNumbers::FromKey(fresh.get());
    ASSERT_TRUE(numbers);
    const OffloadRsaKey& key = numbers->key();
    ASSERT_EQ(key.modulus.size(), static_cast<std::size_t>(bits / 8));
    // OpenSSL's default exponent 65537 has 3 bytes and is padded to the 4-byte minimum.
    ASSERT_EQ(key.publicExponent.size(), 4u);
    const Bytes base = DerivingBase(key.modulus);
    Bytes result(base.size());
    // The public call comes first and costs one request, so the count is read again before the
    // private call, whose extra requests are what is being measured.
    unsigned long before = KeyOps(daemon_);
    ASSERT_TRUE(binding.PublicModExp(key, base, result));
    EXPECT_EQ(result, OpenSslModExp(base, key.publicExponent, key.modulus));
    EXPECT_EQ(KeyOps(daemon_) - before, 1u);

    before = KeyOps(daemon_);
    ASSERT_TRUE(binding.PrivateModExp(key, base, result));
    EXPECT_EQ(result, OpenSslModExp(base, key.privateExponent, key.modulus));
    EXPECT_GT(KeyOps(daemon_) - before, 1u) << "CRT form: pinv is computed on the board from the primes given";
    before = KeyOps(daemon_);
    ASSERT_TRUE(binding.PrivateModExp(key, RandomBelow(key.modulus), result));
    EXPECT_EQ(KeyOps(daemon_) - before, 1u) << "then one request, the key's CRT operands cached";
  }
}

TEST_F(ExpoOffloadTest, KeysWhoseModulusHasAnOddByteCountReachTheBoard) {
  const ExpoOffload binding(kHxmodexLibraryName);
  ASSERT_TRUE(binding.bound()) << binding.refusal();
  // 1000 bits are 125 bytes and 1032 bits are 129; the stored moduli are 126 and 130 bytes long.
  for (const int bits : {1000, 1032}) {
    SCOPED_TRACE(bits);
    const Pkey fresh = GenerateRsaKey(bits);
    const std::optional<OffloadRsaNumbers> numbers = OffloadRsaNumbers::FromKey(fresh.get());
    ASSERT_TRUE(numbers);
    const OffloadRsaKey& key = numbers->key();
    const std::size_t block = numbers->blockBytes();
    ASSERT_EQ(block, static_cast<std::size_t>(bits / 8));
    // Only the block's bytes are passed: the padded modulus ends in a zero byte, and clearing that
    // one would not bring the random value below the modulus.
    const Bytes base = DerivingBase(key.modulus.first(block));
    const Bytes expected = OpenSslModExp(base, key.privateExponent, key.modulus);
    Bytes result(block);
    unsigned long before = KeyOps(daemon_);
    ASSERT_TRUE(binding.PrivateModExp(key, base, result));
    // The expected value has the padded length, 126 bytes for 1000 bits, so only its first 125 are
    // compared.
    EXPECT_EQ(result, Bytes(expected.begin(), expected.begin() + static_cast<std::ptrdiff_t>(block)));
    EXPECT_GT(KeyOps(daemon_) - before, 1u) << "the CRT operands derived on the board, then the request";
    before = KeyOps(daemon_);
    // Input and output are the same buffer here. Raising the private result to e has to give back
    // the base.
    ASSERT_TRUE(binding.PublicModExp(key, result, result));
    EXPECT_EQ(result, base);
    EXPECT_EQ(KeyOps(daemon_) - before, 1u);
  }
}

TEST_F(ExpoOffloadTest, WithoutTheBoardTheAnswerIsFalseUntilItIsBack) {
  const ExpoOffload binding(kHxmodexLibraryName);
  const OffloadRsaKey& key = Numbers(1024).key();
  const Bytes base = RandomBelow(key.modulus);
  Bytes result(base.size(), 0xAB);
  ASSERT_TRUE(binding.PrivateModExp(key, base, result));
  daemon_.Stop();
  // The first call left a right answer in the buffer, so it is refilled to show that the two
  // failing calls write nothing.
  std::fill(result.begin(), result.end(), 0xAB);
  EXPECT_FALSE(binding.PrivateModExp(key, base, result));
  EXPECT_FALSE(binding.PublicModExp(key, base, result));
  EXPECT_EQ(result, Bytes(base.size(), 0xAB));
  daemon_.Start();
  // The same binding object works again after the restart; it does not have to be made anew.
  EXPECT_TRUE(binding.PrivateModExp(key, base, result));
  EXPECT_EQ(result, OpenSslModExp(base, key.privateExponent, key.modulus));
}

TEST_F(ExpoOffloadTest, AWrongPrivateAnswerIsNotTaken) {
  const ExpoOffload binding(kHxmodexLibraryName);
  const OffloadRsaKey& key = Numbers(1024).key();
  const Bytes base = RandomBelow(key.modulus);
  Bytes result(base.size(), 0xAB);
  // This first call gets the derivation of the CRT operands out of the way, so that the corrupted
  // call below is exactly one request.
  ASSERT_TRUE(binding.PrivateModExp(key, base, result)) << "the key's CRT operands are cached";
  std::fill(result.begin(), result.end(), 0xAB);
  daemon_.Command({"inject", "1", "corrupt"});
  const unsigned long before = KeyOps(daemon_);
  EXPECT_FALSE(binding.PrivateModExp(key, base, result));
  // One more request and an untouched buffer together show that an answer came and was refused,
  // and not that the board could not be reached.
  EXPECT_EQ(KeyOps(daemon_) - before, 1u) << "the board answered";
  EXPECT_EQ(result, Bytes(base.size(), 0xAB));
  daemon_.Command({"inject", "1", "clear"});
  EXPECT_TRUE(binding.PrivateModExp(key, base, result));
}

// A key with its CRT numbers: through a library with OffloadModExpoCrt one key
// request from the first call, moduli up to 4096 bits; through an older library without
// it, the library's derivation from the primes, moduli up to 2048 bits.
TEST_F(ExpoOffloadTest, AKeysOwnCrtNumbersAreOneRequestThroughALibraryThatTakesThem) {
  struct Case {
    const char* library;
    int bits;
    bool computed;
    bool oneRequest;
  };
  // `computed` says whether the call succeeds, and `oneRequest` whether a fresh key costs a single
  // request. In the last row the older library is given 3072 bits, so the call has to fail with no
  // request and the buffer left at 0xAB.
  const Case cases[] = {
      {"libhxmodex", 2048, true, true},
      {"libhxmodex", 3072, true, true},
      {"libhxmodex", 4096, true, true},
      {"without OffloadModExpoCrt", 2048, true, false},
      {"without OffloadModExpoCrt", 3072, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.library << ", " << c.bits << " bits");
    std::optional<SuiteFolderWithOffload> older;
    // The folder has to be in place before the binding is made, as that is when the library is
    // loaded, and it lives until the end of this round.
    if (c.library != std::string("libhxmodex")) older.emplace(HX_HXMODEX_WITHOUT_CRT_EXPORT);
    const ExpoOffload binding(kHxmodexLibraryName);
    ASSERT_TRUE(binding.bound()) << binding.refusal();
    const Pkey fresh = GenerateRsaKey(c.bits);
    const std::optional<OffloadRsaNumbers> numbers = NumbersWithCrt(fresh.get());
    ASSERT_TRUE(numbers);
    const OffloadRsaKey& key = numbers->key();
    const Bytes base = DerivingBase(key.modulus);
    Bytes result(base.size(), 0xAB);
    const unsigned long before = KeyOps(daemon_);
    ASSERT_EQ(binding.PrivateModExp(key, base, result), c.computed);
    EXPECT_EQ(result, c.computed ? OpenSslModExp(base, key.privateExponent, key.modulus) : Bytes(base.size(), 0xAB));
    const unsigned long requests = KeyOps(daemon_) - before;
    if (!c.computed) {
      EXPECT_EQ(requests, 0u);
    } else if (c.oneRequest) {
      EXPECT_EQ(requests, 1u);
    } else {
      EXPECT_GT(requests, 1u) << "derived from the primes";
    }
  }
}

// Waits on a pending exponentiation's descriptor until it ends.
PendingPrivateModExp::State FinishPending(PendingPrivateModExp& pending, std::span<std::uint8_t> result) {
  // Finish is asked before each wait, so an exponentiation that has already ended is never polled,
  // and its descriptor of -1 is not used. A readable descriptor only leads to another Finish. A
  // wait of 5 seconds without an event, or 100 rounds, gives kPending, which the caller's
  // expectations report as a failure.
  for (int round = 0; round < 100; ++round) {
    const PendingPrivateModExp::State state = pending.Finish(result);
    if (state != PendingPrivateModExp::State::kPending) return state;
    pollfd readable{pending.descriptor(), POLLIN, 0};
    if (::poll(&readable, 1, 5000) != 1) break;
  }
  return PendingPrivateModExp::State::kPending;
}

// Without waiting: an answer checked like a waiting call's, a wrong one not taken and
// counted; an older library has no such call, and its callers wait.
TEST_F(ExpoOffloadTest, AnExponentiationThatDoesNotWaitIsCheckedLikeOneThatDoes) {
  const Pkey fresh = GenerateRsaKey(2048);
  // StartPrivateModExp passes the key's own CRT numbers to the library; FromKey would leave them
  // empty.
  const std::optional<OffloadRsaNumbers> numbers = NumbersWithCrt(fresh.get());
  ASSERT_TRUE(numbers);
  const OffloadRsaKey& key = numbers->key();
  const Bytes base = RandomBelow(key.modulus);
  const ExpoOffload binding(kHxmodexLibraryName);
  ASSERT_TRUE(binding.asynchronous());
  // The last round repeats the right answer to show that a refused one does not stop later calls.
  for (const bool corrupt : {false, true, false}) {
    SCOPED_TRACE(corrupt ? "a wrong answer" : "a right answer");
    if (corrupt) daemon_.Command({"inject", "1", "corrupt"});
    const unsigned long before = KeyOps(daemon_);
    // The count runs on through the process, so only the difference is compared.
    const std::uint32_t rejected = RejectedOffloadAnswers();
    Bytes result(base.size(), 0xAB);
    const std::unique_ptr<PendingPrivateModExp> pending = binding.StartPrivateModExp(key, base);
    ASSERT_NE(pending, nullptr);
    EXPECT_GE(pending->descriptor(), 0);
    const PendingPrivateModExp::State state = FinishPending(*pending, result);
    EXPECT_EQ(KeyOps(daemon_) - before, 1u) << "one key request";
    if (corrupt) {
      EXPECT_EQ(state, PendingPrivateModExp::State::kDeclined);
      EXPECT_EQ(RejectedOffloadAnswers() - rejected, 1u);
      EXPECT_EQ(result, Bytes(base.size(), 0xAB));
      daemon_.Command({"inject", "1", "clear"});
    } else {
      EXPECT_EQ(state, PendingPrivateModExp::State::kAnswered);
      EXPECT_EQ(result, OpenSslModExp(base, key.privateExponent, key.modulus));
    }
  }
  // Put up before olderBinding is made, so that the same library name now leads to the copy
  // without the export.
  const SuiteFolderWithOffload older(HX_HXMODEX_WITHOUT_CRT_EXPORT);
  const ExpoOffload olderBinding(kHxmodexLibraryName);
  ASSERT_TRUE(olderBinding.bound());
  EXPECT_FALSE(olderBinding.asynchronous());
  EXPECT_EQ(olderBinding.StartPrivateModExp(key, base), nullptr);
}

// A wrong answer to a key's own CRT numbers is not taken, and is counted.
TEST_F(ExpoOffloadTest, AWrongAnswerToTheKeysOwnCrtNumbersIsNotTakenAndIsCounted) {
  const ExpoOffload binding(kHxmodexLibraryName);
  const Pkey fresh = GenerateRsaKey(3072);
  const std::optional<OffloadRsaNumbers> numbers = NumbersWithCrt(fresh.get());
  ASSERT_TRUE(numbers);
  const OffloadRsaKey& key = numbers->key();
  const Bytes base = RandomBelow(key.modulus);
  Bytes result(base.size(), 0xAB);
  daemon_.Command({"inject", "1", "corrupt"});
  const unsigned long before = KeyOps(daemon_);
  const std::uint32_t rejected = RejectedOffloadAnswers();
  // No earlier call is needed to fill a cache: with its own CRT numbers even a fresh key takes one
  // request, so the corrupted answer is the one to this exponentiation.
  EXPECT_FALSE(binding.PrivateModExp(key, base, result));
  EXPECT_EQ(KeyOps(daemon_) - before, 1u) << "the board answered";
  EXPECT_EQ(RejectedOffloadAnswers() - rejected, 1u);
  EXPECT_EQ(result, Bytes(base.size(), 0xAB));
  daemon_.Command({"inject", "1", "clear"});
  EXPECT_TRUE(binding.PrivateModExp(key, base, result));
  EXPECT_EQ(result, OpenSslModExp(base, key.privateExponent, key.modulus));
}

// ffdhe2048's p and g, little-endian, as OpenSSL has them.
struct Ffdhe2048 {
  Bytes p, g;
  // EXPECT is used because gtest's ASSERT macros return from the function, which a constructor
  // does not allow.
  Ffdhe2048() {
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_name(nullptr, "DH", nullptr);
    EVP_PKEY* params = nullptr;
    EXPECT_TRUE(ctx != nullptr && EVP_PKEY_paramgen_init(ctx) == 1 &&
                EVP_PKEY_CTX_set_group_name(ctx, "ffdhe2048") == 1 && EVP_PKEY_generate(ctx, &params) == 1);
    for (auto [name, out] : {std::pair{OSSL_PKEY_PARAM_FFC_P, &p}, std::pair{OSSL_PKEY_PARAM_FFC_G, &g}}) {
      BIGNUM* value = nullptr;
      EXPECT_EQ(EVP_PKEY_get_bn_param(params, name, &value), 1);
      // 2048 bits are 256 bytes. The generator 2 becomes 02 followed by 255 zeros, because
      // DhPublicValue wants every number as long as the modulus.
      out->resize(256);
      BN_bn2lebinpad(value, out->data(), 256);
      BN_free(value);
    }
    EVP_PKEY_free(params);
    EVP_PKEY_CTX_free(ctx);
  }
};

// Diffie-Hellman through a library that has it: OpenSSL's values, one request each;
// a peer value outside 1 < y < p - 1 is not sent; an older library has none.
TEST_F(ExpoOffloadTest, DiffieHellmanIsOneRequestEachThroughALibraryThatHasIt) {
  const Ffdhe2048 group;
  Bytes x(256, 0);
  // A private value of 28 bytes, 224 bits, starting 5A 5D; the rest stays zero to fill the
  // modulus's length. Being fixed, it makes each run the same.
  for (std::size_t i = 0; i < 28; ++i) x[i] = static_cast<std::uint8_t>(0x5A ^ (i * 7));
  Bytes peer(256, 0);
  // Byte 255, the highest, stays zero, while that of p is 0xFF, so the peer value is below p - 1.
  // The others wrap at 256: byte 20 is 261, stored as 5.
  for (std::size_t i = 0; i < 255; ++i) peer[i] = static_cast<std::uint8_t>(i * 13 + 1);
  {
    const ExpoOffload binding(kHxmodexLibraryName);
    ASSERT_TRUE(binding.hasDiffieHellman());
    Bytes y(256, 0xAB), shared(256, 0xAB);
    unsigned long before = KeyOps(daemon_);
    ASSERT_TRUE(binding.DhPublicValue(group.p, group.g, x, y));
    EXPECT_EQ(y, OpenSslModExp(group.g, x, group.p));
    ASSERT_TRUE(binding.DhSharedKey(group.p, x, peer, shared));
    EXPECT_EQ(shared, OpenSslModExp(peer, x, group.p));
    // One request for the public value and one for the shared key.
    EXPECT_EQ(KeyOps(daemon_) - before, 2u);

    Bytes pMinusOne = group.p, zero(256, 0), one(256, 0);
    pMinusOne[0] = static_cast<std::uint8_t>(pMinusOne[0] - 1);  // p is odd
    one[0] = 1;
    before = KeyOps(daemon_);
    // Both ends of the range are exclusive, so 1 and p - 1 are refused as well as 0 and p.
    // DhSharedKey checks the peer value before it asks the library, which is why the count below
    // must not move.
    for (const Bytes* bad : std::initializer_list<const Bytes*>{&zero, &one, &pMinusOne, &group.p}) {
      Bytes untouched(256, 0xAB);
      EXPECT_FALSE(binding.DhSharedKey(group.p, x, *bad, untouched));
      EXPECT_EQ(untouched, Bytes(256, 0xAB));
    }
    EXPECT_EQ(KeyOps(daemon_), before) << "no peer value out of range is sent";
  }
  const SuiteFolderWithOffload older(HX_HXMODEX_WITHOUT_CRT_EXPORT);
  const ExpoOffload binding(kHxmodexLibraryName);
  ASSERT_TRUE(binding.bound()) << binding.refusal();
  EXPECT_FALSE(binding.hasDiffieHellman());
  Bytes y(256, 0xAB);
  // Without the exports the call returns before it has an answer to copy, so y keeps its filling.
  EXPECT_FALSE(binding.DhPublicValue(group.p, group.g, x, y));
  EXPECT_EQ(y, Bytes(256, 0xAB));
}

// The check of each answer keeps the last few moduli it raised to e: with more keys in
// turn than it keeps, each key's right answer is still taken and its wrong one refused.
TEST_F(ExpoOffloadTest, TheCheckTellsEachOfManyKeysInTurnByItsOwnModulus) {
  const ExpoOffload binding(kHxmodexLibraryName);
  ASSERT_TRUE(binding.bound()) << binding.refusal();
  constexpr int kKeys = 7;
  std::vector<Pkey> keys;
  std::vector<OffloadRsaNumbers> numbers;
  for (int i = 0; i < kKeys; ++i) {
    keys.push_back(GenerateRsaKey(1024));
    std::optional<OffloadRsaNumbers> made = NumbersWithCrt(keys.back().get());
    ASSERT_TRUE(made);
    // The vector moves its elements when it grows. Each key's view stays valid because the moved
    // byte strings keep their buffers, and the references taken below come after the last push.
    numbers.push_back(std::move(*made));
  }
  for (const bool corrupt : {false, true, false}) {
    if (corrupt) daemon_.Command({"inject", "1", "corrupt", "1000"});
    // Two rounds bring each key back after the six others have had their turn, so the second round
    // meets a check that has moved on to other moduli.
    for (int round = 0; round < 2; ++round) {
      for (int i = 0; i < kKeys; ++i) {
        SCOPED_TRACE(::testing::Message() << "key " << i << (corrupt ? ", corrupt answers" : ""));
        const OffloadRsaKey& key = numbers[static_cast<std::size_t>(i)].key();
        const Bytes base = RandomBelow(key.modulus);
        Bytes result(base.size(), 0xAB);
        const std::uint32_t rejected = RejectedOffloadAnswers();
        EXPECT_EQ(binding.PrivateModExp(key, base, result), !corrupt);
        // Both directions are checked: a wrong answer counts once, and a right one must not be
        // counted because of another key's modulus.
        EXPECT_EQ(RejectedOffloadAnswers() - rejected, corrupt ? 1u : 0u);
        EXPECT_EQ(result, corrupt ? Bytes(base.size(), 0xAB) : OpenSslModExp(base, key.privateExponent, key.modulus));
      }
    }
    if (corrupt) daemon_.Command({"inject", "1", "clear"});
  }
}

TEST_F(ExpoOffloadTest, TheProcessBindingIsReadOnceFromAnyThread) {
  // The registration has to be there before the first ForProcess call of the process, since that
  // call settles the binding.
  Register(std::string(kHxmodexLibraryName));
  // The vector has its full size before the threads start, so each thread writes to its own slot
  // without a lock, and the slots are read only after the joins.
  std::vector<const ExpoOffload*> seen(8);
  std::vector<std::thread> threads;
  for (auto& slot : seen) threads.emplace_back([&slot] { slot = &ExpoOffload::ForProcess(); });
  for (auto& thread : threads) thread.join();
  // One distinct address among the eight means that all threads got the same object, even if they
  // raced to create it.
  EXPECT_EQ(std::set<const ExpoOffload*>(seen.begin(), seen.end()).size(), 1u);
  EXPECT_TRUE(seen.front()->bound());

  // With the value gone, a second reading would find nothing to bind, so a binding that is still
  // bound must be the first one.
  ASSERT_TRUE(platform::RegDeleteValue(Hive::LocalMachine, kOffloadRegistryKey, kExpoOffloadValueName));
  EXPECT_EQ(&ExpoOffload::ForProcess(), seen.front());
  EXPECT_TRUE(ExpoOffload::ForProcess().bound()) << "the registration is not read again";
}

}  // namespace
}  // namespace hx::offload_binding::testing
