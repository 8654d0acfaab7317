#pragma once
// Shared pieces of the tests of hxdiag's file-driven tests: a prepared sheet whose board
// test page logs into a headless view, a file dialog that answers with prepared
// choices, the current directory kept for the test, and the sample files under
// tests/vectors (made by tests/vectors/make_vectors.py with OpenSSL and Python).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "hx/diag/diag_page.hpp"
#include "hx/diag/headless_diag_view.hpp"
#include "hx/diag/options_page.hpp"
#include "hx/diag/results_page.hpp"
#include "hx/diag/sheet.hpp"
#include "hx/diag/text_measurer.hpp"
#include "scoped_env.hpp"
#include "test_daemon.hpp"

namespace hx::diag::testing {

inline std::filesystem::path VectorDir() { return HX_TEST_VECTOR_DIR; }
inline std::string Vector(const std::string& relative) { return (VectorDir() / relative).string(); }

inline std::string ReadText(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}
inline void WriteText(const std::filesystem::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// key=value lines of packet/options.txt: the vector and keys of the sample packet runs
// ("iv", "key", "auth-key" in hexadecimal).
inline std::map<std::string, std::string> SampleKeys() {
  std::map<std::string, std::string> keys;
  std::istringstream in(ReadText(VectorDir() / "packet/options.txt"));
  std::string line;
  while (std::getline(in, line)) keys[line.substr(0, line.find('='))] = line.substr(line.find('=') + 1);
  return keys;
}

// The process's current directory, restored at the end of the test (the file dialogs
// change it, as the program's do).
class CurrentDirectoryGuard {
 public:
  CurrentDirectoryGuard() : saved_(std::filesystem::current_path()) {}
  ~CurrentDirectoryGuard() { std::filesystem::current_path(saved_); }

 private:
  std::filesystem::path saved_;
};

// The sheet as the program prepares it (its own registry, no offload library), with
// the board test page wired to a headless view and a dialog that answers `choices`.
struct SheetHarness {
  hx::testing::TestRegistry registry;
  hx::testing::TempDir noLibraries;
  hx::platform::testing::ScopedEnv libDir{"HX_LIB_DIR", noLibraries.path().string()};
  CurrentDirectoryGuard cwd;
  HeadlessDiagView view;
  FixedWidthMeasurer measurer;
  CPSheet sheet{"hxdiag"};
  std::map<FileDialogKind, std::optional<std::vector<std::string>>> choices;  // missing: cancelled
  std::vector<FileDialogRequest> requests;                                    // the dialogs shown

  SheetHarness() {
    sheet.PrepareRun();
    page().SetView(&view);
    page().SetTextMeasurer(&measurer);
    page().SetFileDialog([this](const FileDialogRequest& request) {
      requests.push_back(request);
      auto it = choices.find(request.kind);
      return it == choices.end() ? std::nullopt : it->second;
    });
  }
  ~SheetHarness() {
    page().SetView(nullptr);
    page().SetTextMeasurer(nullptr);
  }
  CDiagPage& page() { return *sheet.diagPage; }
  COptionsPage& options() { return *sheet.optionsPage; }
  CResultsPage& results() { return *sheet.resultsPage; }
  const std::vector<std::string>& log() { return page().logLines(); }
  std::vector<std::string> LogFrom(std::size_t from) {
    const auto& lines = page().logLines();
    return {lines.begin() + static_cast<std::ptrdiff_t>(std::min(from, lines.size())), lines.end()};
  }
  // The input dialog (1005) answering with `paths`.
  bool SelectInputFiles(const std::vector<std::string>& paths) {
    choices[FileDialogKind::Input] = paths;
    return page().OnChooseInputFiles();
  }
};

// "Key test successful.  Time:  %.3f usecs" and the packet test's line.
inline constexpr const char* kKeySuccess = R"(Key test successful\.  Time:  [0-9]+\.[0-9]{3} usecs)";
inline constexpr const char* kCryptoSuccess = R"(Crypto test successful\.  Time:  [0-9]+\.[0-9]{3} usecs)";

}  // namespace hx::diag::testing
