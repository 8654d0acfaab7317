/*
 * Builds a dialog of three file rows, four test buttons and links to two further dialogs, and
 * keeps it in step with the page that holds the real state. A click or an edit is passed to the
 * page, and every path except plain typing then copies the page's lists back into the combos. The
 * page asks for files through a callback that the constructor installs and the destructor takes
 * away, so the page must outlive the dialog. Tests run synchronously under a wait cursor, after
 * which a visible results window is refreshed as well.
 */
#include "pages/file_tests_dialog.hpp"

#include <QApplication>
#include <QFileDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "hx/diag/diag_page.hpp"
#include "pages/options_dialog.hpp"
#include "pages/results_dialog.hpp"
#include "widgets/drop_down_combo.hpp"
#include "widgets/qt_text.hpp"
#include "widgets/single_window.hpp"

namespace hx::diag::ui {

namespace {

// The order here fixes the slots of combos_, and ShowLists walks the same array, so every entry
// needs its AddFileRow call before the first ShowLists.
constexpr FileCombo kCombos[3] = {FileCombo::Input, FileCombo::Output, FileCombo::Expected};

// Maps by position in kCombos rather than by the enum's numeric value, so the array index does not
// depend on how FileCombo is numbered. A value that is not in kCombos falls back to slot 0.
int IndexOf(FileCombo which) {
  for (int i = 0; i < 3; ++i) {
    if (kCombos[i] == which) return i;
  }
  return 0;
}

// The page's open-file dialogs as Qt file dialogs.
std::optional<std::vector<std::string>> ShowFileDialog(QWidget* parent, const FileDialogRequest& request) {
  // Stays empty when the user cancels, for both kinds of dialog; that becomes nullopt below, so a
  // returned vector holds at least one path.
  QStringList chosen;
  if (request.multipleSelection) {
    // The third argument is Qt's starting directory; when it names a file, that file is
    // preselected. The single-file branch passes none.
    chosen = QFileDialog::getOpenFileNames(parent, QStringLiteral("Input Files"), ToQString(request.initialName));
  } else {
    const QString title = request.kind == FileDialogKind::Output ? QStringLiteral("Output File")
                                                                 : QStringLiteral("Expected Results File");
    const QString file = QFileDialog::getOpenFileName(parent, title);
    if (!file.isEmpty()) chosen.append(file);
  }
  if (chosen.isEmpty()) return std::nullopt;
  std::vector<std::string> paths;
  for (const QString& path : chosen) paths.push_back(ToStdString(path));
  return paths;
}

}  // namespace

// The sheet's diagPage is dereferenced in the initializer list, so it must be set before the
// dialog is made.
FileTestsDialog::FileTestsDialog(CPSheet& sheet, QWidget* parent)
    : QDialog(parent), sheet_(sheet), page_(*sheet.diagPage) {
  setObjectName(QStringLiteral("fileTests"));
  setWindowTitle(QStringLiteral("File Tests"));
  auto* layout = new QVBoxLayout(this);
  auto* grid = new QGridLayout;
  AddFileRow(grid, 0, QStringLiteral("Input files:"), FileCombo::Input, &CDiagPage::OnChooseInputFiles);
  AddFileRow(grid, 1, QStringLiteral("Output file:"), FileCombo::Output, &CDiagPage::OnChooseOutputFile);
  AddFileRow(grid, 2, QStringLiteral("Expected results:"), FileCombo::Expected, &CDiagPage::OnChooseExpectedFile);
  grid->setColumnStretch(1, 1);
  layout->addLayout(grid);

  auto* tests = new QHBoxLayout;
  // Two lambdas are nested: the outer one is the click action, the inner one is the command that
  // RunCommand brackets with the cursor and the refresh.
  tests->addWidget(AddButton(QStringLiteral("Packet Test"), [this] { RunCommand([this] { page_.OnCryptoTest(); }); }));
  tests->addWidget(
      AddButton(QStringLiteral("Public Key Test"), [this] { RunCommand([this] { page_.OnPublicKeyTests(); }); }));
  tests->addWidget(AddButton(QStringLiteral("Math Test"), [this] { RunCommand([this] { page_.OnMathTests(); }); }));
  tests->addWidget(
      AddButton(QStringLiteral("Random Number Test"), [this] { RunCommand([this] { page_.OnRngTest(); }); }));
  layout->addLayout(tests);

  auto* pages = new QHBoxLayout;
  pages->addWidget(AddButton(QStringLiteral("Options..."), [this] { OpenOptions(); }));
  pages->addWidget(AddButton(QStringLiteral("Results..."), [this] { OpenResults(); }));
  pages->addStretch();
  pages->addWidget(AddButton(QStringLiteral("Close"), [this] { close(); }));
  layout->addLayout(pages);

  // The callback captures this so that the file dialogs are parented to this window; that capture
  // is why the destructor has to reset it.
  page_.SetFileDialog([this](const FileDialogRequest& request) { return ShowFileDialog(this, request); });
  ShowLists();
}

FileTestsDialog::~FileTestsDialog() { page_.SetFileDialog(nullptr); }

// Makes one row whose edit, list and button all report to the page under the same FileCombo. The
// choose argument is the page method behind Browse; its bool result is not used, as the lists are
// shown again either way.
void FileTestsDialog::AddFileRow(QGridLayout* grid, int row, const QString& label, FileCombo which,
                                 bool (CDiagPage::*choose)()) {
  auto* combo = new DropDownCombo(this);
  combo->setObjectName(QStringLiteral("combo%1").arg(static_cast<int>(which)));
  combos_[IndexOf(which)] = combo;
  grid->addWidget(new QLabel(label, this), row, 0);
  grid->addWidget(combo, row, 1);
  grid->addWidget(AddButton(QStringLiteral("Browse..."),
                            [this, choose] {
                              (page_.*choose)();
                              ShowLists();
                            }),
                  row, 2);
  // Typing changes the path only; choosing an entry or opening the list goes through
  // the page, which may change all three lists.
  connect(combo->lineEdit(), &QLineEdit::textEdited, this,
          [this, which](const QString& text) { page_.OnFileComboEditChanged(which, ToStdString(text)); });
  // The activated signal comes from a user's choice only, so the refill in ShowLists cannot call
  // back into the page.
  connect(combo, &QComboBox::activated, this, [this, which](int index) {
    page_.OnFileComboSelChanged(which, index);
    ShowLists();
  });
  combo->SetBeforeDropDown([this, which] {
    page_.OnFileComboDropDown(which);
    ShowLists();
  });
}

QPushButton* FileTestsDialog::AddButton(const QString& text, const std::function<void()>& action) {
  auto* b = new QPushButton(text, this);
  // In a QDialog, Enter would otherwise press an auto-default button, so Enter in a path edit
  // could start a test or a browse.
  b->setAutoDefault(false);
  connect(b, &QPushButton::clicked, this, action);
  return b;
}

DropDownCombo* FileTestsDialog::combo(FileCombo which) const { return combos_[IndexOf(which)]; }

// Rebuilds each combo from scratch, entries first and text last, because adding items to an empty
// combo also changes its edit text.
void FileTestsDialog::ShowLists() {
  for (FileCombo which : kCombos) {
    DropDownCombo* box = combo(which);
    const FileComboBox& shown = page_.fileCombo(which);
    // Clearing and refilling would otherwise emit the combo's change signals for states that are
    // only halfway done.
    const QSignalBlocker quiet(box);
    box->clear();
    for (const std::string& entry : shown.entries) box->addItem(ToQString(entry));
    box->setEditText(ToQString(shown.text));
  }
}

void FileTestsDialog::RunCommand(const std::function<void()>& command) {
  // The page runs its file tests on this thread, as its commands are made.
  QApplication::setOverrideCursor(Qt::WaitCursor);
  // Override cursors stack, so this call has to be followed by exactly one restore.
  command();
  QApplication::restoreOverrideCursor();
  ShowLists();
  // The QPointer turns null when the dialog is deleted, so both a closed and a never opened
  // results window are skipped.
  if (results_ && results_->isVisible()) results_->Activate();
}

OptionsDialog* FileTestsDialog::OpenOptions() {
  OptionsDialog* options =
      ShowSingleWindow<OptionsDialog>(options_, [this] { return new OptionsDialog(*sheet_.optionsPage, this); });
  // Runs on every call and not just on creation, so entries typed in an already open dialog but
  // not accepted give way to the page's values.
  options->ShowValues();
  return options;
}

ResultsDialog* FileTestsDialog::OpenResults() {
  ResultsDialog* results =
      ShowSingleWindow<ResultsDialog>(results_, [this] { return new ResultsDialog(*sheet_.resultsPage, this); });
  results->Activate();
  return results;
}

}  // namespace hx::diag::ui
