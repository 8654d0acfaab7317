// The test log: AppendLog's scrolling and widest-line bookkeeping, direct
// additions, and Save Log with its file, its folder and its failures.
#include <fstream>
#include <sstream>

#include "diag_test_support.hpp"
#include "scoped_env.hpp"
#include "temp_dir.hpp"

namespace hx::diag::testing {
namespace {

using hx::platform::testing::ScopedEnv;
using hx::platform::testing::TempDir;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::MatchesRegex;

// Reads in binary mode so that line ends and trailing spaces compare exactly as saved. A file that
// does not open gives the same empty string as an empty file.
std::string ReadFile(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Six lines leave the top index at 0, so the seventh is the first to move it. The top index is
// checked after each append because the rule is a step of one per line, not a jump to the end.
TEST(DiagTestLog, TheSeventhLineScrollsByOneAndEachFurtherLineByOneMore) {
  PageHarness h;
  for (int i = 1; i <= 6; ++i) {
    h.page.AppendLog("line " + std::to_string(i));
    EXPECT_EQ(h.view.LogTopIndex(), 0) << "after line " << i;
  }
  h.page.AppendLog("line 7");
  EXPECT_EQ(h.view.LogTopIndex(), 1);
  h.page.AppendLog("line 8");
  EXPECT_EQ(h.view.LogTopIndex(), 2);
  // The scroll follows the list's own top line (the operator may have scrolled).
  h.view.SetLogTopIndex(0);
  // The top was put back to 0, so the ninth line moves it to 1. An index worked out from the line
  // count would give 9 - 6 = 3 instead.
  h.page.AppendLog("line 9");
  EXPECT_EQ(h.view.LogTopIndex(), 1);
  EXPECT_EQ(h.page.logLines().size(), 9u);
  EXPECT_EQ(h.view.logLines(), h.page.logLines());
}

TEST(DiagTestLog, DirectAdditionsCountForTheListButDoNotScrollOrWiden) {
  PageHarness h;
  // Six direct lines bring the list right up to the scrolling limit, so that a single appended
  // line can show whether they were counted.
  for (int i = 0; i < 6; ++i) h.page.AddLogLineDirect("a direct line that is rather wide");
  EXPECT_EQ(h.view.LogTopIndex(), 0);
  EXPECT_EQ(h.page.widestLine(), 0);
  EXPECT_EQ(h.view.horizontalExtent(), 0);
  h.page.AppendLog("x");  // the seventh line in the list
  EXPECT_EQ(h.view.LogTopIndex(), 1);
  // The width is that of "x" alone, 1 character at 8 units. The 33-character direct lines would
  // have given 264 had they been measured.
  EXPECT_EQ(h.page.widestLine(), 8);
}

TEST(DiagTestLog, WidestLineOnlyGrows) {
  PageHarness h;
  EXPECT_EQ(h.page.widestLine(), 0);
  h.page.AppendLog("12345");
  // The page's default measurer gives 8 units a character: 5 x 8 = 40. The view's horizontal
  // extent has to follow the same number.
  EXPECT_EQ(h.page.widestLine(), 40);
  EXPECT_EQ(h.view.horizontalExtent(), 40);
  h.page.AppendLog("1234567890");
  EXPECT_EQ(h.page.widestLine(), 80);
  EXPECT_EQ(h.view.horizontalExtent(), 80);
  h.page.AppendLog("123");
  EXPECT_EQ(h.page.widestLine(), 80) << "a shorter line leaves it unchanged";
  EXPECT_EQ(h.view.horizontalExtent(), 80);
  // Characters, not bytes, in the fixed-width font.
  h.page.AppendLog("\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9");
  // The string is 11 characters in 22 bytes of UTF-8. Counting characters gives 11 x 8 = 88;
  // counting bytes would give 176.
  EXPECT_EQ(h.page.widestLine(), 88);
}

TEST(DiagTestLog, MeasuredWithTheFrontEndsMeasurer) {
  PageHarness h;
  FixedWidthMeasurer wide(13);
  h.page.SetTextMeasurer(&wide);
  h.page.AppendLog("abc");
  // Three characters at 13 units give 39, where the default measurer would give 24.
  EXPECT_EQ(h.page.widestLine(), 39);
  // The page holds a plain pointer to the measurer, and wide, declared after h, is destroyed
  // before it. Clearing the pointer keeps the page from outliving what it points to.
  h.page.SetTextMeasurer(nullptr);
}

TEST(DiagSaveLog, WritesEveryLineCreatesTheFolderAndOpensTheFile) {
  TempDir state;
  // None of the folders below the temporary one exists yet, so saving has to create deeper, state
  // and helixor in one go.
  ScopedEnv xdg("XDG_STATE_HOME", (state.path() / "deeper" / "state").string());
  const auto file = state.path() / "deeper" / "state" / "helixor" / "hxdiag.log";
  EXPECT_EQ(CDiagPage::LogFilePath(), file);
  PageHarness h;
  h.page.AppendLog("Helixor driver version: 2.1.0  ");
  h.page.AppendLog(" ");
  h.page.AddLogLineDirect("Connected to HX310");
  ASSERT_TRUE(h.page.OnSaveLog());
  // Each log line is written unchanged and closed by one line feed: the two trailing spaces and
  // the line holding a single space survive, and the directly added line is saved like the
  // appended ones.
  EXPECT_EQ(ReadFile(file), "Helixor driver version: 2.1.0  \n \nConnected to HX310\n");
  EXPECT_THAT(h.opened, ElementsAre(file));
  EXPECT_EQ(h.page.logLines().size(), 3u) << "saving adds nothing to the log";

  // Saving again overwrites the file with the current content.
  h.page.AppendLog("Self test successful ... 12:00:00");
  ASSERT_TRUE(h.page.OnSaveLog());
  EXPECT_EQ(ReadFile(file),
            "Helixor driver version: 2.1.0  \n \nConnected to HX310\nSelf test successful ... 12:00:00\n");
  // The list of opened files grows with each successful save, even though the path is the same.
  EXPECT_EQ(h.opened.size(), 2u);
}

TEST(DiagSaveLog, AnEmptyLogGivesAnEmptyFileAndStillOpensIt) {
  TempDir state;
  ScopedEnv xdg("XDG_STATE_HOME", state.path().string());
  PageHarness h;
  std::filesystem::create_directories(state.path() / "helixor");
  // The temporary stream closes at the end of this statement, so the old content is on disk before
  // the save. The empty result below then shows that saving replaces the file even when there is
  // nothing to write.
  std::ofstream(state.path() / "helixor" / "hxdiag.log") << "old content\n";
  ASSERT_TRUE(h.page.OnSaveLog());
  EXPECT_EQ(ReadFile(state.path() / "helixor" / "hxdiag.log"), "");
  EXPECT_EQ(h.opened.size(), 1u);
}

TEST(DiagSaveLog, DefaultsToTheHomeStateFolder) {
  TempDir home;
  ScopedEnv homeEnv("HOME", home.path().string());
  // With no value for XDG_STATE_HOME the path has to come from HOME.
  ScopedEnv xdg("XDG_STATE_HOME", std::nullopt);
  EXPECT_EQ(CDiagPage::LogFilePath(), home.path() / ".local" / "state" / "helixor" / "hxdiag.log");
}

TEST(DiagSaveLog, AFolderThatCannotBeCreatedIsReported) {
  // A file where the folder should be: even root cannot create the folder.
  TempDir state;
  std::ofstream(state.path() / "blocker") << "a file\n";
  ScopedEnv xdg("XDG_STATE_HOME", (state.path() / "blocker").string());
  PageHarness h;
  h.page.AppendLog("one line");
  EXPECT_FALSE(h.page.OnSaveLog());
  EXPECT_THAT(h.opened, IsEmpty()) << "nothing to open";
  // The failure is itself appended to the log, so it lands at index 1, behind the line that was to
  // be saved.
  ASSERT_EQ(h.page.logLines().size(), 2u);
  EXPECT_THAT(h.page.logLines()[1],
              MatchesRegex("Couldn't save the log to .*/blocker/helixor/hxdiag\\.log: cannot create the folder "
                           ".*/blocker/helixor: .+"));
}

TEST(DiagSaveLog, AFileThatCannotBeWrittenIsReported) {
  TempDir state;
  ScopedEnv xdg("XDG_STATE_HOME", state.path().string());
  std::filesystem::create_directories(state.path() / "helixor" / "hxdiag.log");  // a folder in the way
  PageHarness h;
  EXPECT_FALSE(h.page.OnSaveLog());
  EXPECT_THAT(h.opened, IsEmpty());
  ASSERT_EQ(h.page.logLines().size(), 1u);
  // The folder exists here, so the message carries just the system's error text. MatchesRegex
  // needs the whole line to match, so the part about creating the folder must be absent.
  EXPECT_THAT(h.page.logLines()[0], MatchesRegex("Couldn't save the log to .*/helixor/hxdiag\\.log: Is a directory"));
}

}  // namespace
}  // namespace hx::diag::testing
