#pragma once
// The board test page (template 107) in Qt: binds CDiagPage. It shows the page's
// buttons, device tree, test log and picture, forwards the clicks, the tree's
// selection changes and the poll timer to the page, and measures log lines in the
// log list's font. When the "TestTools" setting exists it also offers the file-driven
// tests (FileTestsDialog).
#include <QImage>
#include <QMap>
#include <QWidget>

#include "hx/diag/diag_page.hpp"
#include "hx/diag/diag_view.hpp"
#include "hx/diag/text_measurer.hpp"
#include "widgets/page_timers.hpp"

class QPushButton;

namespace hx::diag::ui {

class DeviceTree;
class LogList;

class DiagPageWidget : public QWidget, public DiagPageView, public TextMeasurer {
  Q_OBJECT

 public:
  // fileTests: show the button that opens the file-driven tests.
  DiagPageWidget(CDiagPage& page, bool fileTests, QWidget* parent = nullptr);
  ~DiagPageWidget() override;

  CDiagPage& page() const { return page_; }
  // The page's start-up; runs once, when the page is first shown, or earlier when called.
  void InitPage();

  QPushButton* button(DiagControl id) const { return buttons_.value(id); }
  QPushButton* fileTestsButton() const { return fileTests_; }
  DeviceTree* tree() const { return tree_; }
  LogList* log() const { return log_; }

  // DiagPageView
  void SetButtonEnabled(DiagControl button, bool enabled) override;
  void SetButtonText(DiagControl button, std::string_view text) override;
  void InsertTreeItem(TreeItemId item, TreeItemId parent, std::string_view text) override;
  void SelectTreeItem(TreeItemId item) override;
  void AddLogLine(std::string_view text) override;
  int LogTopIndex() const override;
  void SetLogTopIndex(int index) override;
  void SetLogHorizontalExtent(int pixels) override;
  void StartTimer(int id, int periodMs) override;
  void StopTimer(int id) override;

  // TextMeasurer: the width of a line in the log list's font.
  int TextWidth(std::string_view text) const override;

 Q_SIGNALS:
  void fileTestsRequested();

 protected:
  void showEvent(QShowEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  QPushButton* AddButton(DiagControl id, const char* text);

  CDiagPage& page_;
  QMap<DiagControl, QPushButton*> buttons_;
  QPushButton* fileTests_ = nullptr;
  DeviceTree* tree_ = nullptr;
  LogList* log_ = nullptr;
  PageTimers timers_;
  bool initialized_ = false;
  QImage picture_;
};

}  // namespace hx::diag::ui
