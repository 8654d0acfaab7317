#pragma once
// The board test page's file-driven tests, which its template lays out no control
// for: the input, output and expected-results files (each an editable list with its
// history and a Browse... button that opens the page's file dialog), the packet test
// (1003), the public-key (1010), math (1059) and random-number (1049) tests, and the
// Options and Results pages. It binds CDiagPage; the results go to the page's log.
#include <QDialog>
#include <QPointer>
#include <functional>

#include "hx/diag/file_selection.hpp"
#include "hx/diag/sheet.hpp"

class QGridLayout;
class QPushButton;

namespace hx::diag::ui {

class DropDownCombo;
class OptionsDialog;
class ResultsDialog;

class FileTestsDialog : public QDialog {
  Q_OBJECT

 public:
  explicit FileTestsDialog(CPSheet& sheet, QWidget* parent = nullptr);
  ~FileTestsDialog() override;

  DropDownCombo* combo(FileCombo which) const;
  // Shows the lists as the page holds them.
  void ShowLists();
  OptionsDialog* OpenOptions();
  ResultsDialog* OpenResults();

 private:
  void AddFileRow(QGridLayout* grid, int row, const QString& label, FileCombo which, bool (CDiagPage::*choose)());
  QPushButton* AddButton(const QString& text, const std::function<void()>& action);
  // Runs a page command with the wait cursor up, then shows the lists again.
  void RunCommand(const std::function<void()>& command);

  CPSheet& sheet_;
  CDiagPage& page_;
  DropDownCombo* combos_[3] = {};
  QPointer<OptionsDialog> options_;
  QPointer<ResultsDialog> results_;
};

}  // namespace hx::diag::ui
