// Registering performance extensions: title indices handed out after the highest
// ones so far, kept on a new installation, and the registrations and texts read back.
#include "hx/perf/registration.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "hx/platform/registry.hpp"
#include "test_daemon.hpp"

namespace hx::perf::testing {
namespace {

using platform::Hive;
using platform::RegValue;

// Builds a valid request for the tests to use or spoil. Offsets go up in twos (0, 2, 4 for three
// titles) because each title takes two indices, an even one for its name and the next for its
// help. The service name is part of every text, so a lookup shows whose title it found.
PerfInstallation Installation(const std::string& service, std::uint32_t titles = 3) {
  PerfInstallation installation{service, "libfake.so", "OpenFake", "CollectFake", "CloseFake", {}};
  for (std::uint32_t k = 0; k < titles; ++k)
    installation.titles.push_back(
        {2 * k, service + " name " + std::to_string(k), service + " help " + std::to_string(k)});
  return installation;
}

// Both value() calls throw when the value is missing or is not a dword, so a test stops there
// instead of comparing against a made-up number.
std::uint32_t Number(const std::string& key, const std::string& value) {
  return platform::RegGetValue(Hive::LocalMachine, key, value).value().AsDword().value();
}

const std::string kPerflib = "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Perflib";

TEST(PerfRegistration, IndicesFollowTheHighestAndAreKeptOnReinstall) {
  hx::testing::TestRegistry registry;
  const auto first = RegisterExtension(Installation("HXD6W2K"));
  ASSERT_TRUE(first);
  EXPECT_EQ(first->firstCounter, 1848u);  // after the base system's 1846 and 1847
  EXPECT_EQ(first->firstHelp, 1849u);
  // Three names take 1848, 1850 and 1852. Each help index is one above its name, so the last help
  // is 1853.
  EXPECT_EQ(Number(kPerflib, "Last Counter"), 1852u);
  EXPECT_EQ(Number(kPerflib, "Last Help"), 1853u);

  const auto second = RegisterExtension(Installation("OTHER", 2));
  ASSERT_TRUE(second);
  // Numbering goes on two above the last name, 1852. The two titles take 1854 and 1856 as names,
  // which is where the 1856 below comes from.
  EXPECT_EQ(second->firstCounter, 1854u);
  EXPECT_EQ(second->firstHelp, 1855u);

  const auto again = RegisterExtension(Installation("HXD6W2K"));
  ASSERT_TRUE(again);
  // The service gets its old range back although OTHER now holds the highest indices.
  EXPECT_EQ(again->firstCounter, 1848u);
  EXPECT_EQ(Number(kPerflib, "Last Counter"), 1856u) << "the highest index never goes down";

  const std::string key = "SYSTEM\\CurrentControlSet\\Services\\HXD6W2K\\Performance";
  EXPECT_EQ(platform::RegGetValue(Hive::LocalMachine, key, "Library")->AsString(), "libfake.so");
  // The service's own key holds its own range, so its last counter stays 1852 while the shared one
  // stands at 1856.
  EXPECT_EQ(Number(key, "First Counter"), 1848u);
  EXPECT_EQ(Number(key, "Last Counter"), 1852u);
  EXPECT_EQ(Number(key, "Last Help"), 1853u);

  const PerfTitles titles = PerfTitles::Read();
  EXPECT_EQ(titles.Name(1848), "HXD6W2K name 0");
  EXPECT_EQ(titles.Name(1852), "HXD6W2K name 2");
  EXPECT_EQ(titles.Help(1853), "HXD6W2K help 2");
  EXPECT_EQ(titles.Name(1856), "OTHER name 1");
  // 1851 is the help index of the second title (1848 + 2 + 1), and looking it up as a name gives
  // an empty text.
  EXPECT_EQ(titles.Name(1850 + 1), "");
}

TEST(PerfRegistration, FindsCompleteRegistrationsAndDescribesTheOthers) {
  hx::testing::TestRegistry registry;
  // B is registered before A, so the order expected below cannot be mere registration order.
  ASSERT_TRUE(RegisterExtension(Installation("B-SERVICE")));
  ASSERT_TRUE(RegisterExtension(Installation("A-SERVICE")));
  // With only Library set, the registration is incomplete: it must be left out of the result and
  // reported as a problem.
  platform::RegSetValue(Hive::LocalMachine, "SYSTEM\\CurrentControlSet\\Services\\BROKEN\\Performance", "Library",
                        RegValue::String("libbroken.so"));
  // A service without a Performance key is neither found nor a problem, which is why just one
  // problem is expected.
  platform::RegSetValue(Hive::LocalMachine, "SYSTEM\\CurrentControlSet\\Services\\NOPERF", "Start", RegValue::Dword(3));
  std::vector<std::string> problems;
  const auto found = FindRegistrations(&problems);
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0].service, "A-SERVICE");
  EXPECT_EQ(found[0].collectName, "CollectFake");
  EXPECT_EQ(found[1].service, "B-SERVICE");
  ASSERT_EQ(problems.size(), 1u);
  EXPECT_NE(problems[0].find("BROKEN"), std::string::npos) << problems[0];
  EXPECT_NE(problems[0].find("Open"), std::string::npos) << problems[0];

  std::string error;
  EXPECT_FALSE(ReadRegistration("MISSING", &error));
  EXPECT_NE(error.find("hxperf install"), std::string::npos) << error;
}

TEST(PerfRegistration, RefusesWhatCannotBeRegistered) {
  hx::testing::TestRegistry registry;
  // Each case breaks one thing in an otherwise valid request, so a refusal can be traced to that
  // change. The odd offset 3 would put a name at 1851 and its help at 1852, which is the third
  // title's name.
  const struct {
    const char* what;
    std::function<void(PerfInstallation&)> change;
  } cases[] = {
      {"library with a folder", [](PerfInstallation& i) { i.library = "/tmp/libevil.so"; }},
      {"library climbing up", [](PerfInstallation& i) { i.library = "..so"; }},
      {"no library", [](PerfInstallation& i) { i.library.clear(); }},
      {"service with a key separator", [](PerfInstallation& i) { i.service = "A\\B"; }},
      {"unnamed entry point", [](PerfInstallation& i) { i.collectName.clear(); }},
      {"odd title offset", [](PerfInstallation& i) { i.titles[1].offset = 3; }},
  };
  for (const auto& k : cases) {
    // A fresh request for each case keeps one change from leaking into the next.
    PerfInstallation installation = Installation("HXD6W2K");
    k.change(installation);
    std::string error;
    EXPECT_FALSE(RegisterExtension(installation, &error)) << k.what;
    EXPECT_FALSE(error.empty()) << k.what;
  }
  EXPECT_TRUE(FindRegistrations().empty()) << "nothing was written";
}

}  // namespace
}  // namespace hx::perf::testing
