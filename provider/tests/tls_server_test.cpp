// openssl s_server with the provider and an RSA-2048 certificate, openssl s_client
// (OpenSSL alone) handshaking with it over loopback: TLS 1.2 and 1.3 succeed, each
// handshake is one private-key operation on the board, and with hxboardd gone they
// still succeed in software. Every program runs with a bounded time.
#include <gtest/gtest.h>

#include <chrono>
#include <iostream>
#include <memory>

#include "bounded_process.hpp"
#include "free_port.hpp"
#include "provider_test_support.hpp"

namespace hx::provider::testing {
namespace {

using namespace std::chrono_literals;

constexpr auto kProgramLimit = 30s;

struct HandshakeCase {
  const char* name;
  std::vector<std::string> clientOptions;
  const char* expected;  // in s_client's summary
};

// The server's private-key operation in each: a PSS or a PKCS #1 v1.5 signature, or
// the decryption of an RSA key exchange.
const HandshakeCase kHandshakes[] = {
    {"TLS 1.3, RSA-PSS signature", {"-tls1_3"}, "Protocol version: TLSv1.3\nCiphersuite"},
    {"TLS 1.2, ECDHE with an RSA-PSS signature", {"-tls1_2"}, "Signature type: RSA-PSS"},
    {"TLS 1.2, ECDHE with a PKCS #1 v1.5 signature", {"-tls1_2", "-sigalgs", "RSA+SHA256"}, "Signature type: RSA\n"},
    {"TLS 1.2, RSA key exchange", {"-tls1_2", "-cipher", "AES128-GCM-SHA256"}, "Ciphersuite: AES128-GCM-SHA256"},
};

class TlsServerTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(MakeServerCertificate(File("key.pem"), File("cert.pem")), ""); }

  std::string File(const char* name) const { return (dir_.path() / name).string(); }

  // s_server with `options` loading the provider; false when it does not come up.
  bool StartServer(const std::vector<std::string>& options, const Environment& environment = {}) {
    for (int attempt = 0; attempt < 3; ++attempt) {  // another program may take the port first
      port_ = hx::testing::FreeTcpPort();
      std::vector<std::string> argv = {"openssl", "s_server"};
      argv.insert(argv.end(), options.begin(), options.end());
      argv.insert(argv.end(), {"-key", File("key.pem"), "-cert", File("cert.pem"), "-accept",
                               "127.0.0.1:" + std::to_string(port_)});
      server_ = std::make_unique<ServerProcess>(argv, File("s_server.log"), environment);
      if (server_->WaitForOutput("ACCEPT", 20s)) return true;
    }
    return false;
  }

  // One handshake by s_client, which checks the server's signature and certificate.
  ::testing::AssertionResult Handshake(const HandshakeCase& c) const {
    std::vector<std::string> argv = {"openssl", "s_client", "-connect",       "127.0.0.1:" + std::to_string(port_),
                                     "-brief",  "-CAfile",  File("cert.pem"), "-verify_return_error"};
    argv.insert(argv.end(), c.clientOptions.begin(), c.clientOptions.end());
    const ProcessResult result = RunBounded(argv, kProgramLimit);
    if (result.timedOut) return ::testing::AssertionFailure() << "s_client did not end\n" << result.output;
    if (result.status != 0 || result.output.find("CONNECTION ESTABLISHED") == std::string::npos ||
        result.output.find(c.expected) == std::string::npos) {
      return ::testing::AssertionFailure() << result.output << "\nserver:\n" << server_->output();
    }
    return ::testing::AssertionSuccess();
  }

  hx::testing::TempDir dir_;
  std::unique_ptr<ServerProcess> server_;
  int port_ = -1;
};

TEST_F(TlsServerTest, HandshakesSucceedWithOneBoardRequestEach) {
  ASSERT_TRUE(StartServer(ProviderOptions()));
  ASSERT_TRUE(HoldCrtOperands([this] { return static_cast<bool>(Handshake(kHandshakes[0])); }));
  for (const HandshakeCase& c : kHandshakes) {
    SCOPED_TRACE(c.name);
    const unsigned long before = KeyOps();
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(Handshake(c));
    EXPECT_EQ(KeyOps() - before, 3u);
  }
}

// s_server -async: each handshake's private-key operation runs in a job that pauses
// while the board computes, and s_client verifies every handshake.
TEST_F(TlsServerTest, InAsynchronousJobsHandshakesPauseForTheBoard) {
  std::vector<std::string> options = ProviderOptions();
  options.push_back("-async");
  ASSERT_TRUE(StartServer(options));
  EXPECT_EQ(TimerDescriptors(server_->pid()), 0) << "before any handshake";
  ASSERT_TRUE(HoldCrtOperands([this] { return static_cast<bool>(Handshake(kHandshakes[0])); }));
  for (const HandshakeCase& c : kHandshakes) {
    SCOPED_TRACE(c.name);
    const unsigned long before = KeyOps();
    for (int i = 0; i < 2; ++i) EXPECT_TRUE(Handshake(c));
    EXPECT_EQ(KeyOps() - before, 2u);
  }
  EXPECT_GE(TimerDescriptors(server_->pid()), 1) << "no handshake's job paused for the board";
}

// How nginx and other servers take it: an openssl.cnf section, no options. The
// section's switches reach the offload library in the server's process.
TEST_F(TlsServerTest, AnOpensslCnfSectionLoadsItWithItsSwitches) {
  struct Case {
    const char* settings;
    unsigned long requestsPerHandshake;
  };
  for (const Case& c : {Case{"", 1}, Case{"EnableHWAccel = 0", 0}}) {
    SCOPED_TRACE(c.settings);
    const std::filesystem::path config = WriteOpensslConfig(dir_.path(), c.settings);
    ASSERT_TRUE(StartServer({}, {{"OPENSSL_CONF", config.string()}}));
    if (c.requestsPerHandshake > 0) {
      ASSERT_TRUE(HoldCrtOperands([this] { return static_cast<bool>(Handshake(kHandshakes[0])); }));
    } else {
      ASSERT_TRUE(Handshake(kHandshakes[0]));
    }
    const unsigned long before = KeyOps();
    for (const HandshakeCase& handshake : kHandshakes) EXPECT_TRUE(Handshake(handshake)) << handshake.name;
    EXPECT_EQ(KeyOps() - before, c.requestsPerHandshake * std::size(kHandshakes));
    server_->Stop();
  }
}

// Diffie-Hellman key exchanges: the server's key pair and shared secret on the board
// besides its signature, 3 board requests a handshake. TLS 1.3 on a finite-field
// group (which OpenSSL's servers take only when their group list names it); TLS 1.2
// DHE on libssl's built-in parameters and on those of a `-dhparam` file, whose key
// pairs the default provider generates (OpenSSL generates from a template by the
// template's key management, and the file's decoders are the default provider's):
// there only the shared secret is the board's.
struct DhHandshakeCase {
  const char* name;
  std::vector<std::string> serverOptions;
  HandshakeCase handshake;
  unsigned long requestsPerHandshake;
};

const std::vector<DhHandshakeCase>& DhHandshakes() {
  static const std::vector<DhHandshakeCase> cases = {
      {"TLS 1.3, ffdhe2048",
       {"-groups", "x25519:ffdhe2048"},
       {"", {"-tls1_3", "-groups", "ffdhe2048"}, "Protocol version: TLSv1.3"},
       3},
      {"TLS 1.3, ffdhe3072",
       {"-groups", "x25519:ffdhe3072"},
       {"", {"-tls1_3", "-groups", "ffdhe3072"}, "Protocol version: TLSv1.3"},
       3},
      {"TLS 1.2 DHE, built-in parameters",
       {"-cipher", "DEFAULT:kDHE"},
       {"", {"-tls1_2", "-cipher", "DHE-RSA-AES128-GCM-SHA256"}, "Ciphersuite: DHE-RSA-AES128-GCM-SHA256"},
       3},
      {"TLS 1.2 DHE, -dhparam",
       {"-cipher", "DEFAULT:kDHE", "-dhparam", HX_DH_PARAMS_FILE},
       {"", {"-tls1_2", "-cipher", "DHE-RSA-AES128-GCM-SHA256"}, "Ciphersuite: DHE-RSA-AES128-GCM-SHA256"},
       2},
  };
  return cases;
}

// Whether this machine's libssl has the finite-field DHE cipher suites at all.
bool LibsslHasDhe() {
  return RunBounded({"openssl", "ciphers", "DHE-RSA-AES128-GCM-SHA256"}, kProgramLimit).status == 0;
}

TEST_F(TlsServerTest, DiffieHellmanHandshakesComputeTheKeyExchangeOnTheBoard) {
  const bool dhe = LibsslHasDhe();
  for (const DhHandshakeCase& c : DhHandshakes()) {
    SCOPED_TRACE(c.name);
    if (!dhe && c.handshake.clientOptions.front() == "-tls1_2") {
      std::cout << "skipped, this machine's libssl has no DHE cipher suites: " << c.name << "\n";
      continue;
    }
    std::vector<std::string> options = ProviderOptions();
    options.insert(options.end(), c.serverOptions.begin(), c.serverOptions.end());
    ASSERT_TRUE(StartServer(options));
    ASSERT_TRUE(HoldCrtOperands([this] { return static_cast<bool>(Handshake(kHandshakes[0])); }));
    const unsigned long before = KeyOps();
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(Handshake(c.handshake));
    EXPECT_EQ(KeyOps() - before, 3 * c.requestsPerHandshake);
    server_->Stop();
  }
}

TEST_F(TlsServerTest, WithHxboarddGoneMidwayHandshakesStillSucceed) {
  hx::testing::TestDaemon& daemon = OffloadEnvironment::Get().daemon();
  ASSERT_TRUE(StartServer(ProviderOptions()));
  ASSERT_TRUE(HoldCrtOperands([this] { return static_cast<bool>(Handshake(kHandshakes[0])); }));
  for (const bool killed : {false, true}) {
    SCOPED_TRACE(killed ? "hxboardd killed" : "hxboardd stopped");
    killed ? daemon.Kill() : daemon.Stop();
    for (const HandshakeCase& c : kHandshakes) EXPECT_TRUE(Handshake(c)) << c.name;
    daemon.Start();
    for (const HandshakeCase& c : kHandshakes) EXPECT_TRUE(Handshake(c)) << c.name;
    EXPECT_EQ(KeyOps(), std::size(kHandshakes)) << "the server's library found the new hxboardd";
  }
}

}  // namespace
}  // namespace hx::provider::testing
