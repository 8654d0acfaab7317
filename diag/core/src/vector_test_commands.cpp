// The page commands that run the test-vector files of m_fileList: the public-key tests
// (1010) and the math tests (1059).
#include <algorithm>

#include "hx/diag/diag_page.hpp"
#include "hx/diag/sheet.hpp"

namespace hx::diag {

namespace {

// Each name in list order, the current input path added to the input history before
// each; true when every file passed.
bool RunEachFile(CDiagPage& page, bool (CDiagPage::*run)(const std::string&)) {
  const std::vector<std::string> names(
      page.m_fileList.begin(),
      page.m_fileList.begin() +
          std::clamp<std::ptrdiff_t>(page.m_fileCount, 0, static_cast<std::ptrdiff_t>(page.m_fileList.size())));
  bool allPassed = true;
  for (const auto& name : names) {
    if (page.sheet() != nullptr) page.sheet()->inputFiles.Add(page.m_inputPath);
    allPassed = (page.*run)(name) && allPassed;
  }
  return allPassed;
}

}  // namespace

LogSink CDiagPage::logSink() {
  return [this](std::string_view line) { AppendLog(line); };
}

bool CDiagPage::OnPublicKeyTests() { return RunEachFile(*this, &CDiagPage::run_vector_file); }

bool CDiagPage::OnMathTests() { return RunEachFile(*this, &CDiagPage::run_math_file); }

}  // namespace hx::diag
