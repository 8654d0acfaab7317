// The sheet model and the application object: caption, pages and tabs with
// and without the "TestTools" setting, recent-file lists, the board test page's start
// values, and the binding of the offload library.
#include <array>

#include "diag_test_support.hpp"
#include "hx/diag/app.hpp"
#include "hx/diag/options_page.hpp"
#include "hx/diag/recent_file_list.hpp"
#include "hx/diag/results_page.hpp"
#include "hx/diag/sheet.hpp"
#include "hx/diag/sysmon_page.hpp"
#include "hx/diag/test_tools_page.hpp"
#include "hx/diag/throughput_page.hpp"
#include "hx/platform/registry.hpp"
#include "scoped_env.hpp"
#include "temp_dir.hpp"
#include "test_daemon.hpp"  // TestRegistry

namespace hx::diag::testing {
namespace {

using hx::platform::Hive;
using hx::platform::RegValue;
using hx::platform::testing::ScopedEnv;
using hx::platform::testing::TempDir;
using ::testing::ElementsAre;

// No offload library unless a test asks for one.
class DiagSheet : public ::testing::Test {
 protected:
  hx::testing::TestRegistry registry_;
  // Declared before libDir_, which takes its path, and therefore also removed after it.
  TempDir noLibraries_;
  // Points the library search at an empty directory. A test that wants a library sets the variable
  // again with its own ScopedEnv, which is destroyed before this one.
  ScopedEnv libDir_{"HX_LIB_DIR", noLibraries_.path().string()};
};

TEST_F(DiagSheet, CaptionCarriesTheProjectVersion) {
  EXPECT_EQ(CHxDiagApp::Version(), HX_TEST_PROJECT_VERSION);
  EXPECT_EQ(CHxDiagApp::Caption(),
            std::string("Helixor SSL Accelerator Diagnostics - version ") + HX_TEST_PROJECT_VERSION);
}

TEST_F(DiagSheet, ApplicationObjectRunsTheSheetAsMainSheet) {
  CHxDiagApp app;
  EXPECT_EQ(CHxDiagApp::Current(), &app);
  EXPECT_EQ(app.appIcon, 170);
  CPSheet* seen = nullptr;
  // InitInstance builds and prepares the sheet, passes it to the callback and returns what the
  // callback returns. The 7 is an arbitrary value that shows the result coming through.
  const int result = app.InitInstance([&](CPSheet& sheet) {
    seen = &sheet;
    // mainSheet is set just for the time of the callback; after InitInstance it is null again.
    EXPECT_EQ(app.mainSheet, &sheet);
    EXPECT_EQ(sheet.caption(), CHxDiagApp::Caption());
    EXPECT_TRUE(sheet.prepared());
    EXPECT_NE(sheet.diagPage, nullptr);
    EXPECT_EQ(sheet.diagPage->sheet(), &sheet) << "pages reach the sheet";
    return 7;
  });
  EXPECT_EQ(result, 7);
  // Shows that the callback ran. The pointer is compared and not followed, because the sheet need
  // not exist after InitInstance.
  EXPECT_NE(seen, nullptr);
  EXPECT_EQ(app.mainSheet, nullptr);
}

TEST_F(DiagSheet, SixPagesTwoTabsWithoutTheSetting) {
  CPSheet sheet("caption");
  // The constructor alone does not prepare the sheet; the checks on pages and settings come after
  // PrepareRun.
  EXPECT_FALSE(sheet.prepared());
  sheet.PrepareRun();
  EXPECT_NE(sheet.optionsPage, nullptr);
  EXPECT_NE(sheet.diagPage, nullptr);
  EXPECT_NE(sheet.resultsPage, nullptr);
  EXPECT_NE(sheet.testToolsPage(), nullptr) << "created even when not shown";
  EXPECT_NE(sheet.sysmonPage(), nullptr);
  EXPECT_NE(sheet.throughputPage(), nullptr);
  EXPECT_FALSE(sheet.testToolsSetting);
  // Six pages exist but two are tabs. The others are still reachable through the sheet.
  EXPECT_THAT(sheet.shownPages(), ElementsAre(PageId::Diag, PageId::Sysmon));
  EXPECT_STREQ(CPSheet::PageCaption(PageId::Diag), "Helixor Device Board Test");
  EXPECT_STREQ(CPSheet::PageCaption(PageId::Sysmon), "System Monitor");
  EXPECT_STREQ(CPSheet::PageCaption(PageId::TestTools), "Test Tools");
  // The throughput page is never a tab in these tests and has no caption, so callers must expect a
  // null pointer.
  EXPECT_EQ(CPSheet::PageCaption(PageId::Throughput), nullptr);
  EXPECT_EQ(sheet.offloadLibraryName, "libhxmodex.so");
}

TEST_F(DiagSheet, TestToolsTabWithTheSettingOfAnyTypeEvenEmpty) {
  // The presence of the value decides, not its content: an empty string, a zero and empty binary
  // data all turn the tab on.
  const std::vector<RegValue> values = {RegValue::String(""), RegValue::String("yes"), RegValue::Dword(0),
                                        RegValue::Binary({})};
  for (const auto& value : values) {
    ASSERT_TRUE(hx::platform::RegSetValue(Hive::CurrentUser, "Software\\Tarvell\\Helixor\\hxdiag", "TestTools", value));
    // A new sheet for each value, since the setting is picked up while a sheet is prepared.
    CPSheet sheet("caption");
    sheet.PrepareRun();
    EXPECT_TRUE(sheet.testToolsSetting);
    EXPECT_THAT(sheet.shownPages(), ElementsAre(PageId::Diag, PageId::TestTools, PageId::Sysmon))
        << "test tools second";
  }
  // The key without the value, or the value under HKLM, shows no test tools.
  ASSERT_TRUE(hx::platform::RegDeleteValue(Hive::CurrentUser, "Software\\Tarvell\\Helixor\\hxdiag", "TestTools"));
  ASSERT_TRUE(hx::platform::RegSetValue(Hive::LocalMachine, "Software\\Tarvell\\Helixor\\hxdiag", "TestTools",
                                        RegValue::Dword(1)));
  CPSheet sheet("caption");
  sheet.PrepareRun();
  EXPECT_THAT(sheet.shownPages(), ElementsAre(PageId::Diag, PageId::Sysmon));
}

TEST_F(DiagSheet, StartValuesOfTheBoardTestPage) {
  CPSheet sheet("caption");
  sheet.PrepareRun();
  const CDiagPage& page = *sheet.diagPage;
  EXPECT_EQ(page.m_inputPath, "");
  EXPECT_EQ(page.m_outputPath, "");
  EXPECT_EQ(page.m_expectedPath, "");
  // No input path at the start means an empty file list, so the count is 0. Once a path is given
  // below, it is also the first entry of the list.
  EXPECT_EQ(page.m_fileCount, 0);
  EXPECT_FALSE(page.testRunning());
  EXPECT_EQ(page.widestLine(), 0);
  EXPECT_TRUE(page.m_capiOffload);
  EXPECT_TRUE(page.m_publicKeyOffload);
  EXPECT_EQ(page.m_capiEncryptions, 1u);
  EXPECT_EQ(page.m_capiThreads, 1u);
  EXPECT_EQ(page.m_pictureResource, 151);
  EXPECT_TRUE(sheet.capiEnabledAtStart);
  EXPECT_EQ(page.deviceTable().currentIndex, 0);

  // The start values come from the lists' first entries.
  CDiagPage other;
  // The input path goes into the file list as well, which makes the count 1. The output and
  // expected paths are single values.
  other.SetStartValues("/data/in.txt", "/data/out.txt", "/data/expected.txt");
  EXPECT_EQ(other.m_inputPath, "/data/in.txt");
  EXPECT_THAT(other.m_fileList, ElementsAre("/data/in.txt"));
  EXPECT_EQ(other.m_fileCount, 1);
  EXPECT_EQ(other.m_outputPath, "/data/out.txt");
  EXPECT_EQ(other.m_expectedPath, "/data/expected.txt");
}

TEST(DiagRecentFileList, FiveEntriesMostRecentFirst) {
  // The pattern gives the names of the stored entries, numbered from 1: index 0 is fileIn1 and
  // index 4 is fileIn5.
  RecentFileList list("fileIn%d");
  // An empty list gives an empty string instead of failing, so the start values can be taken from
  // it unchecked.
  EXPECT_EQ(list.first(), "");
  // Six paths go into five places. Each new one moves to the front, so "a" drops out and the order
  // is f, e, d, c, b.
  for (const char* path : {"a", "b", "c", "d", "e", "f"}) list.Add(path);
  EXPECT_EQ(list.size(), 5u);
  EXPECT_EQ(list[0], "f");
  EXPECT_EQ(list[4], "b") << "the oldest fell out";
  // From f, e, d, c, b the list becomes d, f, e, c, b: the old place of "d" closes up and nothing
  // falls out.
  list.Add("d");  // moves to the front, no duplicate
  EXPECT_EQ(list[0], "d");
  EXPECT_EQ(list[1], "f");
  EXPECT_EQ(list[2], "e");
  EXPECT_EQ(list[3], "c");
  EXPECT_EQ(list[4], "b");
  EXPECT_EQ(list.EntryName(0), "fileIn1");
  EXPECT_EQ(list.EntryName(4), "fileIn5");
  EXPECT_EQ(std::string(RecentFileList::kProfileSection), "HxDiag");
  RecentFileList two("fileEx%d");
  two.Add("x");
  two.Add("y");
  EXPECT_EQ(two[2], "") << "unused slots are empty";
  RecentFileList longOne("fileOut%d");
  // 1 + 400 + 9 = 410 characters, well over the 260 that a display name keeps.
  longOne.Add("/" + std::string(400, 'p') + "/name.txt");
  EXPECT_EQ(longOne.DisplayName(0).size(), 260u);
  // The cut is made at the front, so the file name at the end stays readable.
  EXPECT_EQ(longOne.DisplayName(0).substr(longOne.DisplayName(0).size() - 9), "/name.txt");
}

TEST_F(DiagSheet, MissingOffloadLibraryIsSkippedSilently) {
  CPSheet sheet("caption");
  sheet.PrepareRun();
  EXPECT_FALSE(sheet.offloadModule.has_value());
  // Callers have to test both function pointers before use, as they stay null without a library.
  EXPECT_EQ(sheet.enableHWAccelFn, nullptr);
  EXPECT_EQ(sheet.enableHWAccelPublicKeyFn, nullptr);
  EXPECT_FALSE(sheet.offloadLoadError.empty()) << "the reason is kept for --verbose";
  // The start setting does not depend on the library: it is true even though nothing was loaded.
  EXPECT_TRUE(sheet.capiEnabledAtStart);
  EXPECT_TRUE(sheet.diagPage->logLines().empty()) << "no message";
}

// Asks the fake library what it was called with; the sheet must have loaded a module. The first
// two numbers belong to the main switch and the last two to the public-key switch. The array
// starts as zeros, so a library without the query function gives four zeros.
std::array<int, 4> FakeCalls(const CPSheet& sheet) {
  std::array<int, 4> calls{};
  auto* query = sheet.offloadModule->Function<void(int*)>("HxFakeOffloadCalls");
  if (query != nullptr) query(calls.data());
  return calls;
}

TEST_F(DiagSheet, BothSwitchesAreSetWithOneAtStart) {
  ScopedEnv lib("HX_LIB_DIR", HX_TEST_FAKE_OFFLOAD_DIR);
  CPSheet sheet("caption");
  sheet.PrepareRun();
  ASSERT_TRUE(sheet.offloadModule.has_value());
  EXPECT_EQ(sheet.offloadModule->path(), std::string(HX_TEST_FAKE_OFFLOAD_DIR) + "/libhxmodex.so");
  EXPECT_NE(sheet.enableHWAccelFn, nullptr);
  EXPECT_NE(sheet.enableHWAccelPublicKeyFn, nullptr);
  // Preparing the sheet is enough to set both switches; the test calls neither. The parentheses
  // keep the macro from splitting the array at its commas.
  EXPECT_EQ(FakeCalls(sheet), (std::array<int, 4>{1, 1, 1, 1}));
}

TEST_F(DiagSheet, AMissingEntryPointIsSkipped) {
  ScopedEnv lib("HX_LIB_DIR", HX_TEST_FAKE_OFFLOAD_NO_PK_DIR);
  CPSheet sheet("caption");
  sheet.PrepareRun();
  ASSERT_TRUE(sheet.offloadModule.has_value());
  EXPECT_NE(sheet.enableHWAccelFn, nullptr);
  EXPECT_EQ(sheet.enableHWAccelPublicKeyFn, nullptr);
  // The main switch is still set although the other entry point is missing. The second pair stays
  // at 0 and -1, the state without a call.
  EXPECT_EQ(FakeCalls(sheet), (std::array<int, 4>{1, 1, 0, -1}));
}

TEST_F(DiagSheet, TheSuitesOwnOffloadLibraryBinds) {
  // The library tries to open a board at load; there is none here, which it allows.
  TempDir noDevices;
  // Must be set before PrepareRun, because the library looks for a board while it is being loaded.
  ScopedEnv devices("HX_DEVICE_DIR", noDevices.path().string());
  ScopedEnv lib("HX_LIB_DIR", HX_TEST_OFFLOAD_DIR);
  CPSheet sheet("caption");
  sheet.PrepareRun();
  ASSERT_TRUE(sheet.offloadModule.has_value()) << sheet.offloadLoadError;
  // Stops the test if the entry point is missing, since the pointer is called below.
  ASSERT_NE(sheet.enableHWAccelFn, nullptr);
  ASSERT_NE(sheet.enableHWAccelPublicKeyFn, nullptr);
  // Switching on returns 1 even though there is no board.
  EXPECT_EQ(sheet.enableHWAccelFn(1), 1);
  EXPECT_EQ(sheet.enableHWAccelPublicKeyFn(1), 1);
}

}  // namespace
}  // namespace hx::diag::testing
