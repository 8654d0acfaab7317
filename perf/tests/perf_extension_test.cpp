// Loading an extension as its registration says and collecting from it: the room
// grows while the extension asks for more, an extension that reports what it did
// not do is refused, a failed open is neither collected nor closed, and a host loads
// an extension whose open failed again at its next sample.
#include "hx/perf/perf_extension.hpp"

#include "hx/perf/perf_host.hpp"
#include "hx/perf/registration.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <optional>

#include "scoped_env.hpp"
#include "test_daemon.hpp"

namespace hx::perf::testing {
namespace {

using platform::testing::ScopedEnv;

PerfRegistration Fake() { return {"FAKE", HX_FAKE_EXTENSION_NAME, "FakeOpen", "FakeCollect", "FakeClose", 900, 901}; }

std::string Calls(const std::filesystem::path& log) {
  std::ifstream in(log);
  std::string calls, line;
  while (std::getline(in, line)) calls += line + ";";
  return calls;
}

class PerfExtensionTest : public ::testing::Test {
 protected:
  hx::testing::TempDir dir_;
  ScopedEnv libraries_{"HX_LIB_DIR", HX_FAKE_EXTENSION_DIR};
  ScopedEnv log_{"HX_FAKE_PERF_LOG", (dir_.path() / "calls").string()};
};

TEST_F(PerfExtensionTest, GivesMoreRoomUntilTheObjectFits) {
  ScopedEnv mode("HX_FAKE_PERF_MODE", "grow");
  {
    std::string error;
    auto extension = PerfExtension::Load(Fake(), &error);
    ASSERT_TRUE(extension) << error;
    for (int round = 0; round < 2; ++round) {
      const auto objects = extension->Collect(u"Global", &error);
      ASSERT_TRUE(objects) << error;
      ASSERT_EQ(objects->size(), 1u);
      EXPECT_FALSE((*objects)[0].hasInstances);
      EXPECT_EQ((*objects)[0].instances.at(0).values, std::vector<std::uint64_t>{4242});
    }
  }
  EXPECT_EQ(Calls(dir_.path() / "calls"), "open;close;");
}

TEST_F(PerfExtensionTest, RefusesAnExtensionThatMisreportsItsData) {
  for (const char* mode : {"liar", "drift"}) {
    ScopedEnv setting("HX_FAKE_PERF_MODE", mode);
    auto extension = PerfExtension::Load(Fake());
    ASSERT_TRUE(extension);
    std::string error;
    EXPECT_FALSE(extension->Collect(u"Global", &error)) << mode;
    EXPECT_NE(error.find("FakeCollect"), std::string::npos) << error;
  }
}

TEST_F(PerfExtensionTest, FailedOpenIsReportedAndNotClosed) {
  ScopedEnv mode("HX_FAKE_PERF_MODE", "fail-open");
  std::string error;
  EXPECT_FALSE(PerfExtension::Load(Fake(), &error));
  EXPECT_NE(error.find("system error 21"), std::string::npos) << error;
  EXPECT_EQ(Calls(dir_.path() / "calls"), "open;");
}

// A host keeps an extension whose open failed (its device may come later) and loads it
// again at each sample until it opens; a library that is not there is not tried again.
TEST_F(PerfExtensionTest, AHostLoadsAnExtensionWhoseOpenFailedAgainAtEachSample) {
  hx::testing::TestRegistry registry;
  for (const char* library : {HX_FAKE_EXTENSION_NAME, "libnothere.so"}) {
    const std::string service = std::string(library) == "libnothere.so" ? "GONE" : "FAKE";
    ASSERT_TRUE(RegisterExtension({service, library, "FakeOpen", "FakeCollect", "FakeClose", {}}));
  }
  {
    std::optional<ScopedEnv> failing(std::in_place, "HX_FAKE_PERF_MODE", "fail-open");
    PerfHost host = PerfHost::Open({"FAKE", "GONE"});
    EXPECT_TRUE(host.extensions().empty());
    ASSERT_EQ(host.pending().size(), 1u);
    EXPECT_EQ(host.pending()[0].service, "FAKE");
    ASSERT_EQ(host.problems().size(), 2u);

    std::vector<std::string> problems;
    EXPECT_TRUE(host.Sample(&problems).objects.empty());
    ASSERT_EQ(problems.size(), 1u);
    EXPECT_NE(problems[0].find("system error 21"), std::string::npos) << problems[0];

    failing.reset();  // the extension opens from now on
    problems.clear();
    const PerfSnapshot snapshot = host.Sample(&problems);
    EXPECT_EQ(problems, std::vector<std::string>());
    ASSERT_EQ(snapshot.objects.size(), 1u);
    EXPECT_EQ(snapshot.objects[0].instances.at(0).values, std::vector<std::uint64_t>{4242});
    EXPECT_TRUE(host.pending().empty());
    EXPECT_EQ(host.extensions().size(), 1u);
  }
  EXPECT_EQ(Calls(dir_.path() / "calls"), "open;open;open;close;") << "closed once, by the host that opened it";
}

TEST_F(PerfExtensionTest, LoadsOnlyWhatTheRegistrationNamesFromTheSuiteFolder) {
  const struct {
    const char* what;
    PerfRegistration registration;
  } cases[] = {
      {"a path", {"FAKE", "/tmp/" HX_FAKE_EXTENSION_NAME, "FakeOpen", "FakeCollect", "FakeClose", 0, 0}},
      {"a missing library", {"FAKE", "libnothere.so", "FakeOpen", "FakeCollect", "FakeClose", 0, 0}},
      {"a missing entry point", {"FAKE", HX_FAKE_EXTENSION_NAME, "FakeOpen", "NoCollect", "FakeClose", 0, 0}},
  };
  for (const auto& k : cases) {
    std::string error;
    EXPECT_FALSE(PerfExtension::Load(k.registration, &error)) << k.what;
    EXPECT_NE(error.find("FAKE"), std::string::npos) << error;
  }
  EXPECT_EQ(Calls(dir_.path() / "calls"), "") << "nothing was opened";
}

}  // namespace
}  // namespace hx::perf::testing
