// Test file selection on the board test page: the three dialogs, the 100-name file list,
// the lists and their refill from the histories, display_path and the current
// directory; and what the results page shows when it becomes active.
#include "file_tests_support.hpp"

namespace hx::diag::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

class FileSelection : public ::testing::Test {
 protected:
  FileSelection() {
    fs::create_directories(a_);
    fs::create_directories(b_);
    // As the current directory names them.
    a_ = fs::canonical(a_);
    b_ = fs::canonical(b_);
  }
  std::string In(const fs::path& folder, const std::string& name) { return (folder / name).string(); }
  const RecentFileList& inputHistory() { return h_.sheet.inputFiles; }

  SheetHarness h_;
  hx::testing::TempDir dir_;
  fs::path a_ = dir_.path() / "a";
  fs::path b_ = dir_.path() / "b";
};

TEST_F(FileSelection, DisplayPathShowsBareNamesInTheBaseFolder) {
  fs::current_path(a_);
  const fs::path before = fs::current_path();
  const std::string here = In(a_, "x.vec");
  EXPECT_EQ(display_path(here, false), "x.vec");
  EXPECT_EQ(display_path(In(b_, "x.vec"), false), In(b_, "x.vec"));
  EXPECT_EQ(display_path("x.vec", false), "x.vec");
  EXPECT_EQ(display_path("", false), "");
  EXPECT_EQ(fs::current_path(), before) << "unchanged";
  // With the directory change the path's own folder becomes the base and current.
  EXPECT_EQ(display_path(In(b_, "y.bin"), true), "y.bin");
  EXPECT_TRUE(fs::equivalent(fs::current_path(), b_));
  EXPECT_EQ(display_path(In(dir_.path() / "missing", "z.bin"), true), "z.bin");
  EXPECT_TRUE(fs::equivalent(fs::current_path(), b_)) << "a folder that cannot be entered changes nothing";
}

TEST_F(FileSelection, InputDialogTakesTheWholeSelection) {
  const std::vector<std::string> three = {In(a_, "1.vec"), In(a_, "2.vec"), In(a_, "3.vec")};
  ASSERT_TRUE(h_.SelectInputFiles(three));
  EXPECT_EQ(h_.page().m_fileCount, 3);
  EXPECT_EQ(h_.page().m_fileList, three);
  EXPECT_EQ(h_.page().m_inputPath, three[0]);
  EXPECT_EQ(h_.page().m_lastPath, three[0]);
  EXPECT_EQ(inputHistory()[0], three[0]);
  EXPECT_EQ(inputHistory()[1], "") << "only the first name goes to the history";
  EXPECT_EQ(h_.page().fileCombo(FileCombo::Input).text, "1.vec");
  // The dialog was asked for a multiple selection starting at the last path (none yet).
  ASSERT_EQ(h_.requests.size(), 1u);
  EXPECT_TRUE(h_.requests[0].multipleSelection);
  EXPECT_EQ(h_.requests[0].initialName, "");
  // The next one starts at the last path chosen.
  ASSERT_TRUE(h_.SelectInputFiles({In(b_, "4.vec")}));
  EXPECT_EQ(h_.requests[1].initialName, three[0]);
}

TEST_F(FileSelection, MoreNamesThanTheListHoldsAreRefused) {
  ASSERT_TRUE(h_.SelectInputFiles({In(a_, "kept.vec")}));
  std::vector<std::string> names;
  for (int i = 0; i < 101; ++i) names.push_back(In(a_, "f" + std::to_string(i) + ".vec"));
  const std::size_t start = h_.log().size();
  EXPECT_FALSE(h_.SelectInputFiles(names));
  EXPECT_THAT(h_.LogFrom(start), ElementsAre("Too many files selected: 101, at most 100 are tested at once"));
  EXPECT_EQ(h_.page().m_fileCount, 1) << "nothing changed";
  EXPECT_EQ(h_.page().m_inputPath, In(a_, "kept.vec"));
  names.pop_back();
  EXPECT_TRUE(h_.SelectInputFiles(names)) << "100 names fit";
  EXPECT_EQ(h_.page().m_fileCount, 100);
}

TEST_F(FileSelection, ASelectionLongerThanTheDialogsAreaIsRefused) {
  // 100 names of 264 characters in one folder: more than 26000 characters.
  std::vector<std::string> names;
  for (int i = 0; i < 100; ++i) names.push_back(In(a_, std::string(260, 'n') + std::to_string(1000 + i)));
  ASSERT_GT(SelectionAreaLength(names), kSelectBufferChars);
  const std::size_t start = h_.log().size();
  EXPECT_FALSE(h_.SelectInputFiles(names));
  ASSERT_EQ(h_.LogFrom(start).size(), 1u);
  EXPECT_THAT(h_.LogFrom(start)[0], ::testing::StartsWith("Too many files selected: their names take "));
  EXPECT_EQ(h_.page().m_fileCount, 0);
  // The folder counts once for a multiple selection.
  EXPECT_EQ(SelectionAreaLength({"/d/x", "/d/yy"}), std::string("/d").size() + 1 + 2 + 3 + 1);
  EXPECT_EQ(SelectionAreaLength({"/d/x"}), 5u + 1u);
}

TEST_F(FileSelection, CancelledDialogsChangeNothing) {
  EXPECT_FALSE(h_.page().OnChooseInputFiles());
  EXPECT_FALSE(h_.page().OnChooseOutputFile());
  EXPECT_FALSE(h_.page().OnChooseExpectedFile());
  EXPECT_EQ(h_.page().m_fileCount, 0);
  EXPECT_EQ(h_.page().m_outputPath, "");
  EXPECT_EQ(inputHistory()[0], "");
}

TEST_F(FileSelection, OutputAndExpectedDialogs) {
  ASSERT_TRUE(h_.SelectInputFiles({In(a_, "in.bin")}));
  h_.choices[FileDialogKind::Output] = std::vector<std::string>{In(b_, "out.bin")};
  ASSERT_TRUE(h_.page().OnChooseOutputFile());
  EXPECT_EQ(h_.page().m_outputPath, In(b_, "out.bin"));
  EXPECT_EQ(h_.sheet.outputFiles[0], In(b_, "out.bin"));
  EXPECT_TRUE(h_.requests.back().hideReadOnly);
  EXPECT_FALSE(h_.requests.back().multipleSelection);
  EXPECT_EQ(h_.requests.back().initialName, "");
  // The input list's text is set last: its folder is current.
  EXPECT_TRUE(fs::equivalent(fs::current_path(), a_));
  EXPECT_EQ(h_.page().fileCombo(FileCombo::Output).text, "out.bin");

  h_.choices[FileDialogKind::Expected] = std::vector<std::string>{In(b_, "exp.bin")};
  ASSERT_TRUE(h_.page().OnChooseExpectedFile());
  EXPECT_EQ(h_.page().m_expectedPath, In(b_, "exp.bin"));
  EXPECT_EQ(h_.page().m_lastPath, In(b_, "exp.bin"));
  EXPECT_TRUE(fs::equivalent(fs::current_path(), a_));
  // After the input dialog the expected file's folder is current.
  ASSERT_TRUE(h_.SelectInputFiles({In(a_, "in2.bin")}));
  EXPECT_TRUE(fs::equivalent(fs::current_path(), b_));
}

TEST_F(FileSelection, ListsRefillFromTheHistories) {
  ASSERT_TRUE(h_.SelectInputFiles({In(a_, "one.vec")}));
  ASSERT_TRUE(h_.SelectInputFiles({In(b_, "two.vec")}));
  fs::current_path(b_);
  h_.page().OnFileComboDropDown(FileCombo::Output);
  // Two paths and three empty lines; the one in the current folder bare.
  EXPECT_THAT(h_.page().fileCombo(FileCombo::Input).entries, ElementsAre("two.vec", In(a_, "one.vec"), "", "", ""));
  EXPECT_EQ(h_.page().fileCombo(FileCombo::Input).text, "two.vec");
  EXPECT_THAT(h_.page().fileCombo(FileCombo::Output).entries, ElementsAre("", "", "", "", ""));
  EXPECT_EQ(h_.page().fileCombo(FileCombo::Expected).text, "");
  EXPECT_TRUE(fs::equivalent(fs::current_path(), b_)) << "the refill changes no directory";

  // Choosing an entry replaces a multiple selection with that one file.
  ASSERT_TRUE(h_.SelectInputFiles({In(b_, "x.vec"), In(b_, "y.vec")}));
  h_.page().OnFileComboDropDown(FileCombo::Input);
  h_.page().OnFileComboSelChanged(FileCombo::Input, 1);  // "two.vec", shown bare
  EXPECT_EQ(h_.page().m_inputPath, In(b_, "two.vec")) << "the entry's full path";
  EXPECT_THAT(h_.page().m_fileList, ElementsAre(In(b_, "two.vec")));
  EXPECT_EQ(h_.page().m_fileCount, 1);
  EXPECT_EQ(inputHistory()[0], In(b_, "two.vec"));
  h_.page().OnFileComboSelChanged(FileCombo::Input, 9);  // no such entry
  EXPECT_EQ(h_.page().m_inputPath, In(b_, "two.vec"));
}

TEST_F(FileSelection, AnEntryChosenFromAHistoryKeepsItsFolder) {
  // Each list's file in a_, chosen from its history while a_ is current (shown bare);
  // then the dialogs of the other lists make b_ current.
  h_.sheet.inputFiles.Add(In(a_, "in.bin"));
  h_.sheet.outputFiles.Add(In(a_, "out.bin"));
  h_.sheet.expectedFiles.Add(In(a_, "exp.bin"));
  fs::current_path(a_);
  for (FileCombo which : {FileCombo::Input, FileCombo::Output, FileCombo::Expected}) {
    h_.page().OnFileComboDropDown(which);
    ASSERT_EQ(h_.page().fileCombo(which).entries[0], which == FileCombo::Input    ? "in.bin"
                                                     : which == FileCombo::Output ? "out.bin"
                                                                                  : "exp.bin");
    h_.page().OnFileComboSelChanged(which, 0);
  }
  h_.choices[FileDialogKind::Output] = std::vector<std::string>{In(b_, "out.bin")};
  ASSERT_TRUE(h_.page().OnChooseOutputFile());
  h_.choices[FileDialogKind::Input] = std::vector<std::string>{In(b_, "in.bin")};
  ASSERT_TRUE(h_.page().OnChooseInputFiles());
  // The files chosen from the histories are still those of a_, wherever the tests run.
  EXPECT_EQ(h_.page().m_expectedPath, In(a_, "exp.bin"));
  h_.page().OnFileComboDropDown(FileCombo::Input);
  h_.page().OnFileComboSelChanged(FileCombo::Input, 1);  // a_'s in.bin, second now
  h_.choices[FileDialogKind::Expected] = std::vector<std::string>{In(b_, "exp.bin")};
  ASSERT_TRUE(h_.page().OnChooseExpectedFile());
  EXPECT_EQ(h_.page().m_inputPath, In(a_, "in.bin"));
  EXPECT_THAT(h_.page().m_fileList, ElementsAre(In(a_, "in.bin")));
}

TEST_F(FileSelection, TypingChangesThePathOnly) {
  ASSERT_TRUE(h_.SelectInputFiles({In(a_, "1.vec"), In(a_, "2.vec")}));
  h_.page().OnFileComboEditChanged(FileCombo::Input, "typed.vec");
  EXPECT_EQ(h_.page().m_inputPath, "typed.vec");
  EXPECT_EQ(h_.page().m_fileCount, 2) << "the list keeps the last selection";
  EXPECT_EQ(inputHistory()[0], In(a_, "1.vec"));
  h_.page().OnFileComboEditChanged(FileCombo::Expected, "e.bin");
  h_.page().OnFileComboEditChanged(FileCombo::Output, "o.bin");
  EXPECT_EQ(h_.page().m_expectedPath, "e.bin");
  EXPECT_EQ(h_.page().m_outputPath, "o.bin");
}

TEST_F(FileSelection, ResultsPageShowsWaitingLinesOnce) {
  CResultsPage& results = h_.results();
  results.OnSetActive();
  EXPECT_THAT(results.m_dumpList, IsEmpty()) << "before any run";
  EXPECT_THAT(results.m_outputName, IsEmpty());
  EXPECT_THAT(results.m_expectedName, IsEmpty());

  h_.page().m_outputPath = "/o/out.bin";
  h_.page().m_expectedPath = "/e/exp.bin";
  results.m_lines = {"line 1", "line 2"};
  results.OnSetActive();
  EXPECT_THAT(results.m_dumpList, ElementsAre("line 1", "line 2"));
  EXPECT_THAT(results.m_outputName, ElementsAre("/o/out.bin"));
  EXPECT_THAT(results.m_expectedName, ElementsAre("/e/exp.bin"));
  EXPECT_THAT(results.m_lines, IsEmpty());
  // Later activations keep the display, even with other paths.
  h_.page().m_outputPath = "/other";
  results.OnSetActive();
  EXPECT_THAT(results.m_dumpList, ElementsAre("line 1", "line 2"));
  EXPECT_THAT(results.m_outputName, ElementsAre("/o/out.bin"));
}

}  // namespace
}  // namespace hx::diag::testing
