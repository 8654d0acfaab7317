/*
 * Shows two file names and a read-only dump, all copied from the page each time the window becomes
 * active. Activate is the single refresh path: it lets the page update its lists first and then
 * copies them into the widgets. It is reached from the window's activation event and from callers
 * that want a refresh.
 */
#include "pages/results_dialog.hpp"

#include <QEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QVBoxLayout>

#include "widgets/dialog_units.hpp"
#include "widgets/qt_text.hpp"
#include "widgets/template_layout.hpp"

namespace hx::diag::ui {

namespace {

// Puts newlines between entries only, so a single entry comes back unchanged and an empty list
// gives an empty string, which clears the widget it is set on.
QString Joined(const std::vector<std::string>& lines) {
  QStringList list;
  for (const auto& line : lines) list.append(ToQString(line));
  return list.join(QLatin1Char('\n'));
}

}  // namespace

ResultsDialog::ResultsDialog(CResultsPage& page, QWidget* parent) : QDialog(parent), page_(page) {
  setObjectName(QStringLiteral("resultsPage"));
  setWindowTitle(QString::fromLatin1(CResultsPage::kCaption));
  setSizeGripEnabled(true);
  auto* column = new QVBoxLayout(this);
  auto* body = new QWidget(this);
  auto* layout = new TemplateLayout(body, QSize(432, 183));
  column->addWidget(body);

  auto label = [&](const char* text, QRect units, Qt::Alignment alignment) {
    auto* l = new QLabel(QString::fromLatin1(text), body);
    l->setAlignment(alignment);
    layout->Add(l, units);
  };
  label(CResultsPage::kOutputLabel, QRect(9, 1, 184, 8), Qt::AlignHCenter);
  label(CResultsPage::kExpectedLabel, QRect(208, 1, 188, 8), Qt::AlignHCenter);
  label(CResultsPage::kMismatchLabel, QRect(394, 1, 38, 8), Qt::AlignLeft);
  label("*", QRect(412, 11, 8, 8), Qt::AlignLeft);

  output_ = new QLineEdit(body);
  expected_ = new QLineEdit(body);
  for (QLineEdit* name : {output_, expected_}) name->setReadOnly(true);
  layout->Add(output_, QRect(0, 10, 192, 13));
  layout->Add(expected_, QRect(209, 10, 190, 12));

  dump_ = new QPlainTextEdit(body);
  dump_->setObjectName(QStringLiteral("dumpList"));
  dump_->setReadOnly(true);
  // A wrapped line would continue at the left margin and break the columns under the headings.
  dump_->setLineWrapMode(QPlainTextEdit::NoWrap);
  // Qt wants the tab distance in pixels, so the dialog units are converted with the dialog's font.
  dump_->setTabStopDistance(DialogUnits(font()).X(CResultsPage::kTabStopDialogUnits));
  layout->Add(dump_, QRect(0, 22, 427, 157), kGrow);
}

void ResultsDialog::Activate() {
  // Must come before the copies below, which read the lists as this call leaves them.
  page_.OnSetActive();
  dump_->setPlainText(Joined(page_.m_dumpList));
  output_->setText(Joined(page_.m_outputName));
  expected_->setText(Joined(page_.m_expectedName));
}

void ResultsDialog::changeEvent(QEvent* event) {
  QDialog::changeEvent(event);
  // This event is sent both on gaining and on losing activation; the isActiveWindow test drops the
  // second case.
  if (event->type() == QEvent::ActivationChange && isActiveWindow()) Activate();
}

}  // namespace hx::diag::ui
