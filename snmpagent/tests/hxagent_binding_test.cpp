// How libhxagent.so binds libtmx_hx.so: by ordinal, never 7, and not at all below
// version 1.3.3. A stand-in libtmx_hx.so that records its calls takes the real
// one's place in a private library folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "hx/platform/library.hpp"
#include "loaded_hxagent.hpp"
#include "scoped_env.hpp"
#include "test_daemon.hpp"

namespace hx::snmpagent::testing {
namespace {

using platform::testing::ScopedEnv;

namespace fs = std::filesystem;

// A library folder holding the real libhxagent.so and the stand-in libtmx_hx.so.
class StandInFolder {
 public:
  // Links, not copies, put both libraries side by side in a temporary folder, which HX_LIB_DIR can
  // then name.
  StandInFolder() {
    const fs::path real = hx::testing::BuildDir() / "lib" / "helixor" / "libhxagent.so";
    const fs::path standIn = hx::testing::BuildDir() / "test-lib" / "fake-tmx" / "libtmx_hx.so";
    fs::create_symlink(real, dir_.path() / "libhxagent.so");
    fs::create_symlink(standIn, dir_.path() / "libtmx_hx.so");
  }
  const fs::path& path() const { return dir_.path(); }

 private:
  hx::testing::TempDir dir_;
};

std::uint32_t Bit(int ordinal) { return 1u << ordinal; }

struct VersionCase {
  const char* version;
  bool accepted;
};
// Makes GoogleTest show the version in its messages, not the bytes of the struct.
void PrintTo(const VersionCase& c, std::ostream* out) { *out << c.version; }

class HxagentBindingTest : public ::testing::TestWithParam<VersionCase> {};

TEST_P(HxagentBindingTest, VersionDecidesAndOrdinalSevenIsNeverCalled) {
  StandInFolder folder;
  // Both variables must be set before the agent loads and starts; being declared earlier, they and
  // the folder also outlive it.
  ScopedEnv libraries("HX_LIB_DIR", folder.path().string());
  ScopedEnv version("HX_FAKE_TMX_VERSION", GetParam().version);
  // Held in an optional so that the test can close the agent midway and still read the call record
  // afterwards.
  std::optional<LoadedHxagent> agent(std::in_place);
  auto standIn = platform::SuiteLibrary::Load("libtmx_hx.so");  // the very library the agent binds
  ASSERT_TRUE(standIn.has_value());
  auto* called = standIn->Function<std::uint32_t()>("FakeTmxOrdinalsCalled");
  ASSERT_NE(called, nullptr);

  EXPECT_EQ(agent->Init(), GetParam().accepted);
  if (!GetParam().accepted) {
    // Exact equality: any other call before the refusal, even initialize, would add a bit.
    EXPECT_EQ(called(), Bit(8)) << "only the version may be asked before refusing";
    return;
  }
  EXPECT_EQ(agent->Query(SNMP_PDU_GET, Base({1})).value, "INTEGER 0");
  EXPECT_FALSE(agent->NextTrap().has_value());
  agent.reset();  // SnmpExtensionClose
  // Bit 2 appears only through the close above. Registering four event codes still gives the
  // single bit 6; bits 4 and 5 are absent because there are no boards, and bit 7 because nothing
  // unregisters.
  EXPECT_EQ(called(), Bit(1) | Bit(2) | Bit(3) | Bit(6) | Bit(8));
}

// The cases sit around the minimum: 1.3.10 and 1.2.99 would expose a comparison as text or one
// that looks at the last part alone.
INSTANTIATE_TEST_SUITE_P(Versions, HxagentBindingTest,
                         ::testing::Values(VersionCase{"1.3.3", true}, VersionCase{"1.3.10", true},
                                           VersionCase{"1.4.0", true}, VersionCase{"2.0.0", true},
                                           VersionCase{"1.3.2", false}, VersionCase{"1.2.99", false},
                                           VersionCase{"0.9.9", false}, VersionCase{"0.0.0", false}),
                         [](const ::testing::TestParamInfo<VersionCase>& test) {
                           std::string name = std::string("v") + test.param.version;
                           // Test names may not contain dots, so 1.3.10 becomes v1_3_10.
                           for (char& c : name) c = c == '.' ? '_' : c;
                           return name;
                         });

TEST(HxagentBinding, NoManagementLibraryRefusesToStart) {
  hx::testing::TempDir empty;
  const fs::path real = hx::testing::BuildDir() / "lib" / "helixor" / "libhxagent.so";
  // Only the agent is linked here, so the refusal comes from loading libtmx_hx.so, before any
  // version is asked.
  fs::create_symlink(real, empty.path() / "libhxagent.so");
  ScopedEnv libraries("HX_LIB_DIR", empty.path().string());
  LoadedHxagent agent;
  EXPECT_FALSE(agent.Init());
}

}  // namespace
}  // namespace hx::snmpagent::testing
