// openssl's commands signing through the provider (-provider helixor), their output
// checked by openssl without it.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <regex>
#include <set>

#include "bounded_process.hpp"
#include "provider_test_support.hpp"

namespace hx::provider::testing {
namespace {

using namespace std::chrono_literals;

constexpr auto kProgramLimit = 60s;
// Most board requests a one-shot signature may cost.
constexpr unsigned long kOneShotRequests = 3;

// GoogleTest builds a new fixture for each test, so every test works with its own key and files.
class OpensslCliTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A 2048-bit key makes signatures of 256 bytes, which the forging test relies on when it
    // changes byte 100.
    const PkeyPtr key = GenerateRsaKey(2048);
    WriteFile(File("key.pem"), PrivateKeyPem(key.get()));
    WriteFile(File("pub.pem"), PublicKeyPem(key.get()));
    WriteFile(File("data"), std::string(5000, 'h'));
  }

  std::string File(const char* name) const { return (dir_.path() / name).string(); }

  // argv with the provider options after the command's name.
  static std::vector<std::string> WithProvider(std::vector<std::string> argv) {
    // The options go in after argv[0] and argv[1], so argv needs at least two elements: openssl
    // dgst -sha256 becomes openssl dgst, the options, then -sha256.
    const std::vector<std::string> options = ProviderOptions();
    argv.insert(argv.begin() + 2, options.begin(), options.end());
    return argv;
  }

  ::testing::AssertionResult Runs(const std::vector<std::string>& argv, const char* expected = "") const {
    const ProcessResult result = RunBounded(argv, kProgramLimit);
    // An empty `expected` is found at position 0 of any output, so by default only the exit status
    // and the time limit decide.
    if (result.status != 0 || result.timedOut || result.output.find(expected) == std::string::npos) {
      return ::testing::AssertionFailure() << argv[1] << " failed:\n" << result.output;
    }
    return ::testing::AssertionSuccess();
  }

  hx::testing::TempDir dir_;
};

TEST_F(OpensslCliTest, SignaturesMadeThroughTheProviderVerifyWithOpensslAlone) {
  struct Case {
    const char* name;
    std::vector<std::string> sign;    // writes "sig"
    std::vector<std::string> verify;  // without the provider
  };
  const std::string key = File("key.pem"), pub = File("pub.pem"), data = File("data"), sig = File("sig");
  const Case cases[] = {
      {"dgst, PKCS #1 v1.5 SHA-256",
       {"openssl", "dgst", "-sha256", "-sign", key, "-out", sig, data},
       {"openssl", "dgst", "-sha256", "-verify", pub, "-signature", sig, data}},
      {"dgst, PSS SHA-384",
       {"openssl", "dgst", "-sha384", "-sign", key, "-sigopt", "rsa_padding_mode:pss", "-out", sig, data},
       {"openssl", "dgst", "-sha384", "-verify", pub, "-sigopt", "rsa_padding_mode:pss", "-signature", sig, data}},
      {"pkeyutl, PKCS #1 v1.5 of a SHA-256 digest",
       {"openssl", "pkeyutl", "-sign", "-inkey", key, "-pkeyopt", "digest:sha256", "-in", File("digest"), "-out", sig},
       {"openssl", "pkeyutl", "-verify", "-pubin", "-inkey", pub, "-pkeyopt", "digest:sha256", "-in", File("digest"),
        "-sigfile", sig}},
  };
  ASSERT_TRUE(Runs({"openssl", "dgst", "-sha256", "-binary", "-out", File("digest"), data}));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const unsigned long before = KeyOps();
    ASSERT_TRUE(Runs(WithProvider(c.sign)));
    EXPECT_GT(KeyOps(), before) << "the board computed the signature";
    // A fresh process signs with the key's own CRT numbers: nothing to derive first.
    EXPECT_LE(KeyOps() - before, kOneShotRequests) << "board requests of one signature in a fresh process";
    EXPECT_TRUE(Runs(c.verify, "Verified"));
  }
}

// A signature that does not verify: openssl dgst says so with OpenSSL's own reasons,
// and the provider adds none of its own.
TEST_F(OpensslCliTest, AFailedVerificationGivesOpensslsReasonsOnly) {
  const std::string sig = File("sig");
  ASSERT_TRUE(Runs({"openssl", "dgst", "-sha256", "-sign", File("key.pem"), "-out", sig, File("data")}));
  Bytes forged = ReadFileBytes(sig);
  // Flips a single bit and keeps the length, so that verification gets as far as the RSA operation
  // instead of stopping at a wrong size.
  forged[100] ^= 0x40;
  WriteFile(sig, std::string(forged.begin(), forged.end()));
  const std::vector<std::string> verify = {"openssl",       "dgst",       "-sha256", "-verify",
                                           File("pub.pem"), "-signature", sig,       File("data")};
  // The error codes of the lines "...:error:CODE:library:function:reason:...".
  auto codes = [](const std::string& output) {
    // A set drops repeated codes and keeps them sorted, which std::includes below requires of both
    // ranges.
    std::set<std::string> found;
    static const std::regex code(":error:([0-9A-F]{8}):");
    // Group 1 is the code alone: a line with ":error:02000068:rsa routines:" adds "02000068". The
    // default-constructed iterator marks the end of the matches.
    for (std::sregex_iterator it(output.begin(), output.end(), code), end; it != end; ++it) found.insert((*it)[1]);
    return found;
  };
  // The same command runs without and with the provider; WithProvider takes its argument by value,
  // so `verify` itself stays unchanged.
  const ProcessResult openssl = RunBounded(verify, kProgramLimit);
  const ProcessResult provider = RunBounded(WithProvider(verify), kProgramLimit);
  EXPECT_NE(provider.status, 0);
  EXPECT_NE(provider.output.find("Verification failure"), std::string::npos) << provider.output;
  EXPECT_EQ(provider.output.find("no key set"), std::string::npos) << provider.output;
  const std::set<std::string> theirs = codes(openssl.output), ours = codes(provider.output);
  // An empty set is included in every other, so without this check the comparison below would pass
  // with no codes found at all.
  EXPECT_FALSE(ours.empty()) << provider.output;
  // Holds when each code from the provider run also appears in the run of openssl alone; the
  // provider run may report fewer.
  EXPECT_TRUE(std::includes(theirs.begin(), theirs.end(), ours.begin(), ours.end()))
      << "provider:\n"
      << provider.output << "openssl alone:\n"
      << openssl.output;
}

// A certificate signed through the provider (OpenSSL's ASN.1 signing asks the
// signature for its algorithm identifier), verified by openssl alone.
TEST_F(OpensslCliTest, ACertificateSignedThroughTheProviderVerifies) {
  // Read before the command, so that the increase checked afterwards belongs to signing the
  // certificate.
  const unsigned long before = KeyOps();
  ASSERT_TRUE(Runs(WithProvider({"openssl", "req", "-x509", "-new", "-key", File("key.pem"), "-subj", "/CN=helixor",
                                 "-days", "2", "-out", File("cert.pem")})));
  EXPECT_GT(KeyOps(), before);
  // The certificate is self-signed, so it serves as its own trust anchor and the check covers the
  // signature just made.
  EXPECT_TRUE(Runs({"openssl", "verify", "-CAfile", File("cert.pem"), File("cert.pem")}, "OK"));
}

// A switch value the provider does not accept stops it loading from openssl.cnf, and
// openssl's user is told which value: OpenSSL itself goes on without the provider
// and says nothing.
TEST_F(OpensslCliTest, ABadSwitchInTheConfigurationIsToldOnStderr) {
  struct Case {
    const char* setting;
    const char* told;
  } cases[] = {{"EnableHWAccel = maybe", "EnableHWAccel = \"maybe\""},
               {"EnableHWAccelPublicKey = 2", "EnableHWAccelPublicKey = \"2\""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.setting);
    const std::filesystem::path config = WriteOpensslConfig(dir_.path(), c.setting);
    const ProcessResult listed =
        RunBounded({"openssl", "list", "-providers"}, kProgramLimit, {{"OPENSSL_CONF", config.string()}});
    EXPECT_EQ(listed.output.find("name: Helixor"), std::string::npos) << "not loaded:\n" << listed.output;
    EXPECT_NE(listed.output.find(std::string("helixor provider: ") + c.told), std::string::npos) << listed.output;
    EXPECT_NE(listed.output.find("is not 1/0, yes/no, on/off or true/false"), std::string::npos) << listed.output;
  }
  // A good value is told nothing.
  const std::filesystem::path config = WriteOpensslConfig(dir_.path(), "EnableHWAccel = on");
  const ProcessResult listed =
      RunBounded({"openssl", "list", "-providers"}, kProgramLimit, {{"OPENSSL_CONF", config.string()}});
  EXPECT_NE(listed.output.find("name: Helixor"), std::string::npos) << listed.output;
  EXPECT_EQ(listed.output.find("helixor provider:"), std::string::npos) << listed.output;
}

}  // namespace
}  // namespace hx::provider::testing
