#pragma once
// The results comparison view (template 109 "Results") in Qt: binds CResultsPage.
// The output and expected-results file names at the top, the dump lines below with a
// tab stop every 11 dialog units, so the mark lines up under "Mismatch" and "*".
// Activating the view (showing or focusing it) is the page's activation.
#include <QDialog>

#include "hx/diag/results_page.hpp"

class QLineEdit;
class QPlainTextEdit;

namespace hx::diag::ui {

class ResultsDialog : public QDialog {
  Q_OBJECT

 public:
  explicit ResultsDialog(CResultsPage& page, QWidget* parent = nullptr);

  QPlainTextEdit* dumpList() const { return dump_; }
  QLineEdit* outputName() const { return output_; }
  QLineEdit* expectedName() const { return expected_; }
  // The page's activation, then its lists shown.
  void Activate();

 protected:
  void changeEvent(QEvent* event) override;

 private:
  CResultsPage& page_;
  QLineEdit* output_ = nullptr;
  QLineEdit* expected_ = nullptr;
  QPlainTextEdit* dump_ = nullptr;
};

}  // namespace hx::diag::ui
