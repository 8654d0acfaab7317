#pragma once
// What the board test page (CDiagPage, Parts 2.1 to 2.3) needs from its front end:
// the states of its four buttons, the device tree, the log list and the poll timer.
// The page holds the log's lines and the tree's items itself; the view shows them.
// The Qt front end implements this with widgets; the command line and the tests
// use HeadlessDiagView (headless_diag_view.hpp).
//
// Every call comes from the page on the user-interface thread.
#include <string_view>

namespace hx::diag {

// Control ids of the board test page (dialog template 107).
enum class DiagControl : int {
  LogList = 1000,
  SelfTest = 1001,
  SaveLog = 1044,
  Reset = 1060,
  ContinuousTest = 1063,
  DeviceTree = 1092,
};

// A tree item, numbered by the page in the order it added them (0, 1, ...).
using TreeItemId = int;
inline constexpr TreeItemId kNoTreeItem = -1;

class DiagPageView {
 public:
  virtual ~DiagPageView() = default;

  // Buttons (SelfTest, ContinuousTest, Reset, SaveLog).
  virtual void SetButtonEnabled(DiagControl button, bool enabled) = 0;
  virtual void SetButtonText(DiagControl button, std::string_view text) = 0;

  // Device tree: append an item under parent (kNoTreeItem: at the top level), last.
  virtual void InsertTreeItem(TreeItemId item, TreeItemId parent, std::string_view text) = 0;
  // Show the item as selected (a selection the page made or allowed; see
  // CDiagPage::OnTreeSelChanging for the user's clicks).
  virtual void SelectTreeItem(TreeItemId item) = 0;

  // Log list: add a line at the end; its top line (the first visible one) and its
  // horizontal scroll extent in pixels.
  virtual void AddLogLine(std::string_view text) = 0;
  virtual int LogTopIndex() const = 0;
  virtual void SetLogTopIndex(int index) = 0;
  virtual void SetLogHorizontalExtent(int pixels) = 0;

  // The poll timer of the continuous test: while started, the front end calls
  // CDiagPage::OnTimer(id) every periodMs milliseconds on the user-interface thread.
  virtual void StartTimer(int id, int periodMs) = 0;
  virtual void StopTimer(int id) = 0;
};

}  // namespace hx::diag
