#pragma once
// Test file selection on the board test page: the input, output and expected-results
// files of the file-driven tests, the three file dialogs and the three editable
// drop-down lists that change them, and the display form of a path in those lists.
//
// The page models what the dialogs and lists do; a front end only shows them:
//  - a FileDialogHook shows the open-file dialog a FileDialogRequest describes and
//    returns the chosen full paths (nothing when cancelled);
//  - each FileComboBox holds the entries and the text its list shows; the front end
//    forwards typing, choosing an entry and opening the drop-down to the page.
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace hx::diag {

// The three lists (combo box ids of the page).
enum class FileCombo : int { Input = 1014, Output = 1015, Expected = 1038 };

// The three dialogs (the page's command ids).
enum class FileDialogKind : int { Input = 1005, Output = 1007, Expected = 1039 };

// Names the input dialog's selection can hold, and the characters of the area that
// receives it (the folder, each name and a zero after each, and a final zero).
inline constexpr std::size_t kMaxFileListNames = 100;
inline constexpr std::size_t kSelectBufferChars = 26000;

struct FileDialogRequest {
  FileDialogKind kind;
  bool multipleSelection = false;  // the input dialog
  bool hideReadOnly = false;       // the output dialog hides read-only files
  std::string initialName;         // the input dialog starts at the last path chosen
};

// Shows the dialog; the chosen paths (full paths, in selection order) when the operator
// confirms, nothing when they cancel.
using FileDialogHook = std::function<std::optional<std::vector<std::string>>(const FileDialogRequest&)>;

struct FileComboBox {
  std::vector<std::string> entries;  // the drop-down list, in order, as display_path shows them
  std::vector<std::string> paths;    // the history's path behind each entry, as it was chosen
  std::string text;                  // the edit field
};

// The form in which a path is shown in a list: its bare file name when it lies in the
// base folder, else the path unchanged. With changeDirectory the base is the path's
// own folder, which becomes the process's current directory; otherwise the base is
// the current directory.
std::string display_path(const std::string& path, bool changeDirectory);

// Characters a multiple selection takes in the dialog's area (kSelectBufferChars).
std::size_t SelectionAreaLength(const std::vector<std::string>& paths);

}  // namespace hx::diag
