// Test file selection on the board test page: the three dialogs, the three lists and
// their refill from the sheet's histories, and the display form of a path.
#include "hx/diag/file_selection.hpp"

#include <array>
#include <filesystem>
#include <system_error>

#include "hx/diag/diag_page.hpp"
#include "hx/diag/log_format.hpp"
#include "hx/diag/sheet.hpp"

namespace hx::diag {

namespace fs = std::filesystem;

namespace {

// The folder part of a path (up to and with its last slash) and the name with its extension.
std::pair<std::string, std::string> SplitPath(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return {std::string(), path};
  return {path.substr(0, slash + 1), path.substr(slash + 1)};
}

// A folder the process cannot enter (a file name, a path that names nothing) leaves
// the current directory as it is.
void TryChangeDirectory(const std::string& folder) {
  if (folder.empty()) return;
  std::error_code ignored;
  fs::current_path(folder, ignored);
}

std::size_t ComboIndex(FileCombo which) {
  switch (which) {
    case FileCombo::Input: return 0;
    case FileCombo::Output: return 1;
    case FileCombo::Expected: return 2;
  }
  return 0;
}

// The sheet's history of each list's files.
RecentFileList& History(CPSheet& sheet, FileCombo which) {
  switch (which) {
    case FileCombo::Input: return sheet.inputFiles;
    case FileCombo::Output: return sheet.outputFiles;
    case FileCombo::Expected: return sheet.expectedFiles;
  }
  return sheet.inputFiles;
}

// The order in which a dialog sets the three lists' texts: its own list first.
std::array<FileCombo, 3> DisplayOrder(FileDialogKind kind) {
  switch (kind) {
    case FileDialogKind::Input: return {FileCombo::Input, FileCombo::Output, FileCombo::Expected};
    case FileDialogKind::Output: return {FileCombo::Output, FileCombo::Expected, FileCombo::Input};
    case FileDialogKind::Expected: return {FileCombo::Expected, FileCombo::Output, FileCombo::Input};
  }
  return {FileCombo::Input, FileCombo::Output, FileCombo::Expected};
}

// An input selection that m_fileList and the dialog's area can hold; otherwise a log
// line saying why it is refused.
bool SelectionFits(const std::vector<std::string>& paths, CDiagPage& page) {
  if (paths.size() > kMaxFileListNames) {
    page.AppendLog(
        Format("Too many files selected: %zu, at most %zu are tested at once", paths.size(), kMaxFileListNames));
    return false;
  }
  const std::size_t length = SelectionAreaLength(paths);
  if (length > kSelectBufferChars) {
    page.AppendLog(Format("Too many files selected: their names take %zu characters, at most %zu fit", length,
                          kSelectBufferChars));
    return false;
  }
  return true;
}

}  // namespace

std::string display_path(const std::string& path, bool changeDirectory) {
  const auto [folder, name] = SplitPath(path);
  std::string base;
  if (changeDirectory) {
    base = folder;
    TryChangeDirectory(base);
  } else {
    std::error_code ec;
    base = fs::current_path(ec).string();
    if (base.empty() || base.back() != '/') base += '/';
  }
  return path == base + name ? name : path;
}

std::size_t SelectionAreaLength(const std::vector<std::string>& paths) {
  if (paths.empty()) return 1;
  // Several names of one folder: the folder once, then each bare name.
  const std::string folder = SplitPath(paths.front()).first;
  bool oneFolder = paths.size() > 1 && !folder.empty();
  for (const auto& path : paths) oneFolder = oneFolder && SplitPath(path).first == folder;
  std::size_t length = 1;  // the final zero
  if (oneFolder) {
    length += folder.size();  // the folder without its last slash, and its zero
    for (const auto& path : paths) length += path.size() - folder.size() + 1;
  } else {
    for (const auto& path : paths) length += path.size() + 1;
  }
  return length;
}

void CDiagPage::SetFileDialog(FileDialogHook hook) { fileDialog_ = std::move(hook); }

FileComboBox& CDiagPage::combo(FileCombo which) { return fileCombos_[ComboIndex(which)]; }

const FileComboBox& CDiagPage::fileCombo(FileCombo which) const { return fileCombos_[ComboIndex(which)]; }

std::string& CDiagPage::PathOf(FileCombo which) {
  switch (which) {
    case FileCombo::Input: return m_inputPath;
    case FileCombo::Output: return m_outputPath;
    case FileCombo::Expected: return m_expectedPath;
  }
  return m_inputPath;
}

void CDiagPage::AddToHistory(FileCombo which, const std::string& path) {
  if (sheet_ != nullptr) History(*sheet_, which).Add(path);  // the histories belong to the sheet
}

bool CDiagPage::ChooseFiles(FileDialogKind kind) {
  const bool input = kind == FileDialogKind::Input;
  // The input dialog starts at the last path chosen (also made the current directory).
  if (input) TryChangeDirectory(m_lastPath);
  const FileDialogRequest request{kind, input, kind == FileDialogKind::Output, input ? m_lastPath : std::string()};
  const auto chosen = fileDialog_ ? fileDialog_(request) : std::nullopt;
  if (!chosen || chosen->empty()) return false;  // cancelled: nothing changes
  if (input && !SelectionFits(*chosen, *this)) return false;

  const auto order = DisplayOrder(kind);
  const FileCombo target = order[0];
  PathOf(target) = chosen->front();
  if (input) {
    m_fileList = *chosen;
    m_fileCount = static_cast<std::int32_t>(chosen->size());
  }
  m_lastPath = PathOf(target);
  AddToHistory(target, m_lastPath);
  // Each shown path's folder becomes the current directory in turn.
  for (FileCombo which : order) combo(which).text = display_path(PathOf(which), true);
  return true;
}

bool CDiagPage::OnChooseInputFiles() { return ChooseFiles(FileDialogKind::Input); }
bool CDiagPage::OnChooseOutputFile() { return ChooseFiles(FileDialogKind::Output); }
bool CDiagPage::OnChooseExpectedFile() { return ChooseFiles(FileDialogKind::Expected); }

void CDiagPage::OnFileComboEditChanged(FileCombo which, std::string_view text) {
  // Typing changes the path only; the input file list keeps the last selection.
  combo(which).text = std::string(text);
  PathOf(which) = std::string(text);
}

void CDiagPage::OnFileComboSelChanged(FileCombo which, int index) {
  FileComboBox& box = combo(which);
  if (index < 0 || static_cast<std::size_t>(index) >= box.paths.size()) return;
  // The entry shows a bare name for a file of the current directory; the path behind it
  // is the one used, so that a later change of directory does not change the file.
  const auto at = static_cast<std::size_t>(index);
  const std::string path = box.paths[at];
  box.text = box.entries[at];
  PathOf(which) = path;
  if (which == FileCombo::Input) {
    m_fileList = {path};
    m_fileCount = 1;
  }
  AddToHistory(which, path);
}

void CDiagPage::OnFileComboDropDown(FileCombo) {
  if (sheet_ == nullptr) return;
  // The output list first, then the input and expected lists.
  const FileCombo lists[3] = {FileCombo::Output, FileCombo::Input, FileCombo::Expected};
  for (FileCombo which : lists) {
    combo(which).entries.clear();
    combo(which).paths.clear();
  }
  // Every entry, empty ones too, in history order; the texts from the first entries.
  for (FileCombo which : lists) {
    const RecentFileList& history = History(*sheet_, which);
    for (std::size_t i = 0; i < history.size(); ++i) {
      combo(which).entries.push_back(display_path(history[i], false));
      combo(which).paths.push_back(history[i]);
    }
  }
  for (FileCombo which : lists) combo(which).text = display_path(History(*sheet_, which).first(), false);
}

}  // namespace hx::diag
