/*
 * Builds the property sheet window with its tabs and its OK, Cancel and Help buttons. The
 * constructor wraps each shown page in its widget and records the page id in tabPages_ in step
 * with the tab, so that ShowHelp can get from the current tab to its text. The page objects belong
 * to the CPSheet, which the dialog only refers to. The file tests open in a window of their own,
 * at the board test page's signal or by a direct call.
 */
#include "sheet/sheet_dialog.hpp"

#include <QDialogButtonBox>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>

#include "hx/diag/diag_page.hpp"
#include "hx/diag/throughput_page.hpp"
#include "pages/diag_page_widget.hpp"
#include "pages/file_tests_dialog.hpp"
#include "pages/sysmon_widget.hpp"
#include "pages/test_tools_widget.hpp"
#include "pages/throughput_widget.hpp"
#include "sheet/app_icon.hpp"
#include "sheet/page_help.hpp"
#include "widgets/message_box.hpp"
#include "widgets/qt_text.hpp"
#include "widgets/single_window.hpp"

namespace hx::diag::ui {

SheetDialog::SheetDialog(CPSheet& sheet, QWidget* parent) : QDialog(parent), sheet_(sheet) {
  setObjectName(QStringLiteral("sheet"));
  setWindowTitle(ToQString(sheet.caption()));
  setWindowIcon(AppIcon());
  // The sheet gets a minimise box and a sizing border.
  setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                 Qt::WindowCloseButtonHint);
  setSizeGripEnabled(true);

  auto* layout = new QVBoxLayout(this);
  tabs_ = new QTabWidget(this);
  tabs_->setObjectName(QStringLiteral("tabs"));
  layout->addWidget(tabs_, 1);

  for (PageId id : sheet.shownPages()) {
    QWidget* page = nullptr;
    switch (id) {
      case PageId::Diag:
        page = diagPage_ = new DiagPageWidget(*sheet.diagPage, sheet.testToolsSetting, tabs_);
        connect(diagPage_, &DiagPageWidget::fileTestsRequested, this, &SheetDialog::ShowFileTests);
        break;
      case PageId::TestTools: page = testTools_ = new TestToolsWidget(*sheet.testToolsPage(), tabs_); break;
      case PageId::Sysmon: page = sysmon_ = new SysmonWidget(tabs_); break;
      // This continues the for loop, not just the switch, so an id without a widget here adds
      // neither a tab nor an entry in tabPages_.
      default: continue;
    }
    tabs_->addTab(page, QString::fromLatin1(CPSheet::PageCaption(id)));
    tabPages_.append(id);
  }
  // The throughput tests have no page of their own in the program's resources; with
  // the test tools they get a tab here.
  if (sheet.testToolsSetting) {
    throughput_ = new ThroughputWidget(*sheet.throughputPage(), tabs_);
    tabs_->addTab(throughput_, QString::fromLatin1(kThroughputTabCaption));
    tabPages_.append(PageId::Throughput);
  }

  buttons_ = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel | QDialogButtonBox::Help, this);
  layout->addWidget(buttons_);
  connect(buttons_, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons_, &QDialogButtonBox::rejected, this, &QDialog::reject);
  connect(buttons_, &QDialogButtonBox::helpRequested, this, &SheetDialog::ShowHelp);
}

SheetDialog::~SheetDialog() = default;

QStringList SheetDialog::TabCaptions() const {
  QStringList captions;
  for (int i = 0; i < tabs_->count(); ++i) captions.append(tabs_->tabText(i));
  return captions;
}

void SheetDialog::ShowHelp() {
  const int tab = tabs_->currentIndex();
  // currentIndex is -1 when there are no tabs, hence the lower bound.
  if (tab >= 0 && tab < tabPages_.size())
    ShowMessageBox(this, windowTitle(), QString::fromLatin1(PageHelp(tabPages_[tab])));
}

FileTestsDialog* SheetDialog::ShowFileTests() {
  // fileTests_ is a QPointer, which turns null by itself when the window is deleted, so no stale
  // pointer is passed on. The lambda supplies a new window when one is needed.
  return ShowSingleWindow<FileTestsDialog>(fileTests_, [this] { return new FileTestsDialog(sheet_, this); });
}

}  // namespace hx::diag::ui
