// The folders and the call deadline in the provider's openssl.cnf section, which a
// process takes before its environment's, and the notices that say why the board is
// not used. Each program here loads the provider through OPENSSL_CONF alone, as
// servers do, with an environment that names other (wrong) folders.
#include <arpa/inet.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bounded_process.hpp"
#include "free_port.hpp"
#include "hx/devaccess/device_names.hpp"
#include "hx/offload_binding/expo_offload.hpp"
#include "hx/platform/registry.hpp"
#include "hx/platform/unique_fd.hpp"
#include "provider_test_support.hpp"

namespace hx::provider::testing {
namespace {

using namespace std::chrono_literals;

constexpr auto kProgramLimit = 30s;
constexpr const char* kNotUsed = "helixor provider: the board is not used (";
constexpr const char* kInUseAgain = "helixor provider: the board is in use again";

std::string ReadFileText(const std::filesystem::path& file) {
  const Bytes bytes = ReadFileBytes(file);
  return std::string(bytes.begin(), bytes.end());
}

std::size_t Occurrences(const std::string& text, const std::string& what) {
  std::size_t count = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++count;
  return count;
}

std::string TestRegistryDir() {
  const char* dir = std::getenv("HX_REGISTRY_DIR");
  return dir != nullptr ? dir : "";
}

// nginx's "user" line that keeps its workers this process's user and group (nginx
// started by root runs them as nobody otherwise, outside the test's folders).
std::string WorkersUser() {
  const passwd* user = ::getpwuid(::geteuid());
  const group* users = ::getgrgid(::getegid());
  if (user == nullptr || users == nullptr) return {};
  return std::string("user ") + user->pw_name + " " + users->gr_name + ";\n";
}

// True when something listens on 127.0.0.1:port.
bool Accepts(int port) {
  const platform::UniqueFd fd(::socket(AF_INET, SOCK_STREAM, 0));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return ::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
}

// The socket name the offload library opens first in a device folder.
std::string MainDeviceSocket(const std::filesystem::path& folder) {
  return (folder / std::string(devaccess::DeviceBaseName(devaccess::DeviceName(devaccess::DriverFamily::Main, 0))))
      .string();
}

class ProviderSettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const PkeyPtr key = GenerateRsaKey(2048);
    WriteFile(File("key.pem"), PrivateKeyPem(key.get()));
    WriteFile(File("data"), std::string(300, 'h'));
    std::filesystem::create_directory(wrongDir_);
  }

  std::string File(const char* name) const { return (dir_.path() / name).string(); }

  // The section's settings for the test's own driver and registry.
  std::string GoodSettings() const {
    return "device_dir = " + OffloadEnvironment::Get().daemon().deviceDir().string() +
           "\nregistry_dir = " + TestRegistryDir() + "\ncall_timeout_ms = 4000\n";
  }

  // The environment of the programs: folders where nothing is.
  Environment WrongEnvironment(const std::filesystem::path& config) const {
    return {{"OPENSSL_CONF", config.string()},
            {"HX_DEVICE_DIR", wrongDir_.string()},
            {"HX_REGISTRY_DIR", wrongDir_.string()},
            {"HX_CALL_TIMEOUT_MS", "60000"}};
  }

  ProcessResult Sign(const std::string& settings, std::vector<std::string> prefix = {}) const {
    const std::filesystem::path config = WriteOpensslConfig(dir_.path(), settings);
    std::vector<std::string> argv = std::move(prefix);
    for (const char* arg : {"openssl", "dgst", "-sha256", "-sign"}) argv.emplace_back(arg);
    argv.insert(argv.end(), {File("key.pem"), "-out", File("sig"), File("data")});
    return RunBounded(argv, kProgramLimit, WrongEnvironment(config));
  }

  // Many private-key operations in one process: a second of signatures.
  ProcessResult ManySignatures(const std::string& settings, std::vector<std::string> prefix = {}) const {
    const std::filesystem::path config = WriteOpensslConfig(dir_.path(), settings);
    std::vector<std::string> argv = std::move(prefix);
    for (const char* arg : {"openssl", "speed", "-seconds", "1", "-elapsed", "rsa2048"}) argv.emplace_back(arg);
    return RunBounded(argv, kProgramLimit, WrongEnvironment(config));
  }

  // Full handshakes with the server on `port`, TLS 1.3 and 1.2 in turn; how many
  // were made and verified.
  int FullHandshakes(int port, int count) const {
    int made = 0;
    for (int i = 0; i < count; ++i) {
      const ProcessResult result =
          RunBounded({"openssl", "s_client", "-connect", "127.0.0.1:" + std::to_string(port), "-brief", "-CAfile",
                      File("server.crt"), "-verify_return_error", i % 2 == 0 ? "-tls1_3" : "-tls1_2"},
                     kProgramLimit);
      if (result.status == 0 && result.output.find("CONNECTION ESTABLISHED") != std::string::npos) ++made;
    }
    return made;
  }

  hx::testing::TempDir dir_;
  const std::filesystem::path wrongDir_ = dir_.path() / "nothing-here";
};

TEST_F(ProviderSettingsTest, TheSectionsFoldersAndDeadlineComeBeforeTheEnvironments) {
  const unsigned long before = KeyOps();
  const ProcessResult result = Sign(GoodSettings());
  ASSERT_EQ(result.status, 0) << result.output;
  EXPECT_GT(KeyOps(), before) << "the board computed the signature\n" << result.output;
  EXPECT_EQ(result.output.find(kNotUsed), std::string::npos) << result.output;
}

TEST_F(ProviderSettingsTest, ABadSettingStopsTheProviderLoadingAndIsNamed) {
  struct Case {
    const char* setting;
    const char* named;
  };
  const Case cases[] = {
      {"device_dir = run/helixor", "device_dir = \"run/helixor\" is not an absolute folder"},
      {"registry_dir = ", "registry_dir = \"\" is not an absolute folder"},
      {"call_timeout_ms = 0", "call_timeout_ms = \"0\" is not"},
      {"call_timeout_ms = 3600001", "call_timeout_ms = \"3600001\" is not"},
      {"call_timeout_ms = 5s", "call_timeout_ms = \"5s\" is not"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.setting);
    // openssl goes on without the provider, as with any provider that does not load.
    const ProcessResult result = Sign(GoodSettings() + c.setting);
    EXPECT_NE(result.output.find(c.named), std::string::npos) << result.output;
    EXPECT_NE(result.output.find("the provider is not loaded"), std::string::npos) << result.output;
  }
}

// A deadline of the section's reaches the offload library: with the driver stopped,
// the signature waits its 200 ms and not the environment's minute.
TEST_F(ProviderSettingsTest, TheSectionsDeadlineIsTheLibrarysToo) {
  hx::testing::TestDaemon& daemon = OffloadEnvironment::Get().daemon();
  daemon.Pause();
  const auto start = std::chrono::steady_clock::now();
  const ProcessResult result = Sign(GoodSettings() + "call_timeout_ms = 200");
  const auto took = std::chrono::steady_clock::now() - start;
  daemon.Resume();
  EXPECT_EQ(result.status, 0) << result.output;
  EXPECT_LT(took, 10s) << result.output;
  EXPECT_NE(result.output.find(" is not answering): OpenSSL computes instead"), std::string::npos) << result.output;
}

// Whatever keeps the board out, a process says so once, with the reason, however
// many operations it computes in software.
TEST_F(ProviderSettingsTest, EachReasonTheBoardIsNotUsedIsToldOnce) {
  hx::testing::TestDaemon& daemon = OffloadEnvironment::Get().daemon();
  const std::string deviceDir = daemon.deviceDir().string();
  const std::string registryDir = TestRegistryDir();

  // A registry naming a library that is not in the suite's library folder.
  const std::filesystem::path otherRegistry = dir_.path() / "other-registry";
  std::filesystem::create_directory(otherRegistry);
  {
    const hx::testing::TestRegistry scoped;  // HX_REGISTRY_DIR for the write below
    ASSERT_TRUE(platform::RegSetValue(platform::Hive::LocalMachine, offload_binding::kOffloadRegistryKey,
                                      offload_binding::kExpoOffloadValueName,
                                      platform::RegValue::String("libhxmissing.so")));
    std::filesystem::copy(scoped.path(), otherRegistry, std::filesystem::copy_options::recursive);
  }

  // A device folder whose socket this process may not open: mode 000, and for root
  // a process without the capabilities that override file modes.
  const std::filesystem::path lockedDir = dir_.path() / "locked";
  std::filesystem::create_directory(lockedDir);
  const std::string lockedSocket = MainDeviceSocket(lockedDir);
  const platform::UniqueFd listener(::socket(AF_UNIX, SOCK_STREAM, 0));
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, lockedSocket.c_str(), sizeof address.sun_path - 1);
  ASSERT_EQ(::bind(listener.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(listener.get(), 4), 0);
  ASSERT_EQ(::chmod(lockedSocket.c_str(), 0), 0);
  std::vector<std::string> unprivileged;
  if (::geteuid() == 0) {
    unprivileged = {"setpriv", "--inh-caps=-dac_override,-dac_read_search",
                    "--bounding-set=-dac_override,-dac_read_search", "--"};
  }

  const std::filesystem::path emptyDir = dir_.path() / "empty";
  std::filesystem::create_directory(emptyDir);

  struct Case {
    const char* name;
    std::string settings;
    std::string reason;
    bool paused = false;
    std::vector<std::string> prefix = {};
  };
  const Case cases[] = {
      {"nothing registered", "registry_dir = " + emptyDir.string(), "nothing is registered as ExpoOffload"},
      {"library not found", "registry_dir = " + otherRegistry.string(),
       "the registered offload library is not loaded: "},
      {"no device", "registry_dir = " + registryDir + "\ndevice_dir = " + emptyDir.string(),
       "no device in " + emptyDir.string()},
      {"permission denied", "registry_dir = " + registryDir + "\ndevice_dir = " + lockedDir.string(),
       "permission denied on " + lockedSocket, false, unprivileged},
      {"driver not answering",
       "registry_dir = " + registryDir + "\ndevice_dir = " + deviceDir + "\ncall_timeout_ms = 100",
       "the driver at " + MainDeviceSocket(daemon.deviceDir()) + " is not answering", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.paused) daemon.Pause();
    const ProcessResult result = ManySignatures(c.settings, c.prefix);
    if (c.paused) daemon.Resume();
    ASSERT_EQ(result.status, 0) << result.output;
    EXPECT_EQ(Occurrences(result.output, kNotUsed), 1u) << result.output;
    EXPECT_NE(result.output.find(kNotUsed + c.reason), std::string::npos) << result.output;
    EXPECT_NE(result.output.find("): OpenSSL computes instead\n"), std::string::npos) << result.output;
    EXPECT_EQ(result.output.find(kInUseAgain), std::string::npos) << result.output;
  }
}

// openssl speed with asynchronous jobs, the provider through OPENSSL_CONF alone: its
// signatures, eight jobs at once on one thread, are made on the board.
TEST_F(ProviderSettingsTest, SpeedWithAsynchronousJobsSignsOnTheBoard) {
  const std::filesystem::path config = WriteOpensslConfig(dir_.path(), GoodSettings());
  const unsigned long before = KeyOps();
  const ProcessResult result =
      RunBounded({"openssl", "speed", "-seconds", "1", "-elapsed", "-async_jobs", "8", "rsa2048"}, kProgramLimit,
                 WrongEnvironment(config));
  ASSERT_EQ(result.status, 0) << result.output;
  // "rsa 2048 bits 0.000050s 0.000019s  19984.2  52105.8": signatures and verifications
  // per second, each measured for a second.
  std::istringstream line(result.output.substr(std::min(result.output.find("rsa 2048 bits"), result.output.size())));
  std::string rsa, bits, word, signTime, verifyTime;
  double signs = 0;
  line >> rsa >> bits >> word >> signTime >> verifyTime >> signs;
  ASSERT_GT(signs, 0) << result.output;
  EXPECT_GE(static_cast<double>(KeyOps() - before), 0.9 * signs) << "signatures computed in software\n"
                                                                 << result.output;
  EXPECT_EQ(result.output.find(kNotUsed), std::string::npos) << result.output;
}

// A server started by `launch` on a free loopback port (the port it is given), once
// it accepts; null when it did not start in three tries (another program may take a
// free port first).
template <typename Launch>
std::unique_ptr<ServerProcess> ServeOnFreePort(int* port, Launch launch) {
  for (int attempt = 0; attempt < 3; ++attempt) {
    *port = hx::testing::FreeTcpPort();
    std::unique_ptr<ServerProcess> started = launch(*port);
    for (int wait = 0; wait < 100 && started->running() && !Accepts(*port); ++wait) std::this_thread::sleep_for(50ms);
    if (started->running() && Accepts(*port)) return started;
  }
  return nullptr;
}

constexpr int kHandshakes = 16;

// nginx clears its workers' environment: with the folders in the provider's section
// alone, each of its four workers binds the library after the fork and its full
// handshakes reach the board.
TEST_F(ProviderSettingsTest, NginxWithFourWorkersUsesTheBoardThroughTheSectionAlone) {
  const std::filesystem::path nginx = "/usr/sbin/nginx";
  if (!std::filesystem::exists(nginx)) GTEST_SKIP() << "nginx is not installed (Debian package nginx)";
  ASSERT_EQ(MakeServerCertificate(File("server.key"), File("server.crt")), "");
  const std::filesystem::path config = WriteOpensslConfig(dir_.path(), GoodSettings());
  const std::filesystem::path prefix = dir_.path() / "nginx";
  std::filesystem::create_directory(prefix);
  const std::string p = prefix.string();
  int port = -1;
  std::unique_ptr<ServerProcess> server = ServeOnFreePort(&port, [&](int listen) {
    WriteFile(prefix / "nginx.conf",
              WorkersUser() + "worker_processes 4;\ndaemon off;\npid " + p + "/nginx.pid;\nerror_log " + p +
                  "/error.log;\nevents { worker_connections 64; }\nhttp {\n  access_log off;\n"
                  "  client_body_temp_path " +
                  p + "/body;\n  proxy_temp_path " + p +
                  "/proxy;\n"
                  "  fastcgi_temp_path " +
                  p + "/fastcgi;\n  uwsgi_temp_path " + p +
                  "/uwsgi;\n"
                  "  scgi_temp_path " +
                  p + "/scgi;\n  server {\n    listen 127.0.0.1:" + std::to_string(listen) +
                  " ssl;\n    ssl_certificate " + File("server.crt") + ";\n    ssl_certificate_key " +
                  File("server.key") +
                  ";\n    ssl_protocols TLSv1.2 TLSv1.3;\n    ssl_session_cache off;\n"
                  "    ssl_session_tickets off;\n    location / { return 200 \"ok\\n\"; }\n  }\n}\n");
    return std::make_unique<ServerProcess>(
        std::vector<std::string>{nginx.string(), "-p", p, "-c", p + "/nginx.conf", "-e", p + "/error.log"},
        prefix / "stderr.log", WrongEnvironment(config));
  });
  ASSERT_TRUE(server) << "nginx did not start";

  const unsigned long before = KeyOps();
  EXPECT_EQ(FullHandshakes(port, kHandshakes), kHandshakes);
  const unsigned long requests = KeyOps() - before;
  EXPECT_GT(requests, 0u) << "the workers computed in software:\n" << ReadFileText(prefix / "error.log");
  server->Stop();
}

// haproxy with one thread in its asynchronous SSL mode, the provider through
// OPENSSL_CONF alone: its full handshakes are verified and reach the board, their
// jobs paused while the board computes.
TEST_F(ProviderSettingsTest, HaproxyInItsAsynchronousModeUsesTheBoard) {
  const std::filesystem::path haproxy = "/usr/sbin/haproxy";
  if (!std::filesystem::exists(haproxy)) GTEST_SKIP() << "haproxy is not installed (Debian package haproxy)";
  ASSERT_EQ(MakeServerCertificate(File("server.key"), File("server.crt")), "");
  const std::filesystem::path pem = dir_.path() / "server.pem";
  WriteFile(pem, ReadFileText(File("server.key")) + ReadFileText(File("server.crt")));
  const std::filesystem::path config = WriteOpensslConfig(dir_.path(), GoodSettings());
  const std::filesystem::path haproxyConfig = dir_.path() / "haproxy.cfg";
  int port = -1;
  std::unique_ptr<ServerProcess> server = ServeOnFreePort(&port, [&](int listen) {
    WriteFile(haproxyConfig,
              "global\n  nbthread 1\n  ssl-mode-async\n  maxconn 64\n"
              "defaults\n  mode http\n  timeout connect 5s\n  timeout client 10s\n"
              "  timeout server 10s\nfrontend tls\n  bind 127.0.0.1:" +
                  std::to_string(listen) + " ssl crt " + pem.string() +
                  "\n  http-request return status 200 content-type text/plain string ok\n");
    return std::make_unique<ServerProcess>(
        std::vector<std::string>{haproxy.string(), "-db", "-f", haproxyConfig.string()}, dir_.path() / "haproxy.log",
        WrongEnvironment(config));
  });
  ASSERT_TRUE(server) << "haproxy did not start:\n" << ReadFileText(dir_.path() / "haproxy.log");

  const unsigned long before = KeyOps();
  EXPECT_EQ(FullHandshakes(port, kHandshakes), kHandshakes);
  EXPECT_GE(KeyOps() - before, static_cast<unsigned long>(kHandshakes)) << "haproxy computed in software:\n"
                                                                        << ReadFileText(dir_.path() / "haproxy.log");
  EXPECT_GE(TimerDescriptors(server->pid()), 1) << "no handshake's job paused for the board";
  server->Stop();
}

}  // namespace
}  // namespace hx::provider::testing
