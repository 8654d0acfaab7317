#pragma once
// The property sheet in Qt: a dialog with tabs for the pages CPSheet shows (board
// test, [test tools,] system monitor), and a "Throughput" tab when the "TestTools"
// setting exists. OK, Cancel and Help, no Apply; minimisable and resizable; the
// caption and icon of the program. Its thread goes on with its events while it waits
// for the driver (ResponsiveWait).
#include <QDialog>
#include <QList>
#include <QPointer>

#include "hx/diag/sheet.hpp"
#include "widgets/responsive_wait.hpp"

class QTabWidget;
class QDialogButtonBox;

namespace hx::diag::ui {

class DiagPageWidget;
class TestToolsWidget;
class SysmonWidget;
class ThroughputWidget;
class FileTestsDialog;

inline constexpr const char* kThroughputTabCaption = "Throughput";

class SheetDialog : public QDialog {
  Q_OBJECT

 public:
  // The sheet must be prepared (CPSheet::PrepareRun) and outlive the dialog.
  explicit SheetDialog(CPSheet& sheet, QWidget* parent = nullptr);
  ~SheetDialog() override;

  CPSheet& sheet() const { return sheet_; }
  QTabWidget* tabs() const { return tabs_; }
  QDialogButtonBox* buttons() const { return buttons_; }
  QStringList TabCaptions() const;

  DiagPageWidget* diagPage() const { return diagPage_; }
  TestToolsWidget* testToolsPage() const { return testTools_; }
  SysmonWidget* sysmonPage() const { return sysmon_; }
  ThroughputWidget* throughputPage() const { return throughput_; }

  // Shows the file-driven tests of the board test page (modeless, one at a time).
  FileTestsDialog* ShowFileTests();

 private:
  void ShowHelp();

  CPSheet& sheet_;
  // While the sheet is up, its thread waits for the driver without freezing.
  ResponsiveWait responsiveWait_;
  QTabWidget* tabs_ = nullptr;
  QList<PageId> tabPages_;  // the page of each tab
  QDialogButtonBox* buttons_ = nullptr;
  DiagPageWidget* diagPage_ = nullptr;
  TestToolsWidget* testTools_ = nullptr;
  SysmonWidget* sysmon_ = nullptr;
  ThroughputWidget* throughput_ = nullptr;
  QPointer<FileTestsDialog> fileTests_;
};

}  // namespace hx::diag::ui
