#pragma once
// CResultsPage: the result comparison view (dialog 109 "Results"). Never shown as a
// tab. It computes nothing: the packet test leaves its dump lines in m_lines, and the
// first activation after a run moves them into the dump list with the run's output and
// expected-results file names. A front end shows the three lists (the dump list with
// a tab stop every kTabStopDialogUnits) and calls OnSetActive when the page becomes
// the active page.
#include <string>
#include <vector>

namespace hx::diag {

class CPSheet;

// Control ids of dialog 109.
enum class ResultsControl : int {
  ExpectedName = 1040,
  OutputName = 1041,
  DumpList = 1042,
};

class CResultsPage {
 public:
  static constexpr int kTemplate = 109;
  static constexpr const char* kCaption = "Results";
  static constexpr int kTabStopDialogUnits = 11;
  static constexpr const char* kOutputLabel = "Output File";
  static constexpr const char* kExpectedLabel = "Expected Results File";
  static constexpr const char* kMismatchLabel = "Mismatch";

  explicit CResultsPage(CPSheet* sheet = nullptr) : sheet_(sheet) {}
  CPSheet* sheet() const { return sheet_; }

  // Page activation: when m_lines holds lines, the three lists are emptied, the lines
  // move to the dump list, and the board test page's output and expected paths (as
  // stored) fill the two name lists; otherwise the lists stay as they are.
  void OnSetActive();

  std::vector<std::string> m_dumpList;      // 1042
  std::vector<std::string> m_expectedName;  // 1040, one line
  std::vector<std::string> m_outputName;    // 1041, one line
  std::vector<std::string> m_lines;         // dump lines waiting to be shown

 private:
  CPSheet* sheet_;
};

}  // namespace hx::diag
