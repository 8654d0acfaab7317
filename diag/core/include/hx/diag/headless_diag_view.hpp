#pragma once
// A DiagPageView without widgets: it records every state the page sets, so the
// command line and the tests can read them, and can pass each log line on as it is
// added (the command line prints it).
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "hx/diag/diag_view.hpp"

namespace hx::diag {

class HeadlessDiagView : public DiagPageView {
 public:
  struct Item {
    TreeItemId id;
    TreeItemId parent;
    std::string text;
  };

  // Called with each line the page adds to its log list, in order.
  std::function<void(const std::string&)> onLogLine;

  void SetButtonEnabled(DiagControl button, bool enabled) override;
  void SetButtonText(DiagControl button, std::string_view text) override;
  void InsertTreeItem(TreeItemId item, TreeItemId parent, std::string_view text) override;
  void SelectTreeItem(TreeItemId item) override;
  void AddLogLine(std::string_view text) override;
  int LogTopIndex() const override { return topIndex_; }
  void SetLogTopIndex(int index) override { topIndex_ = index; }
  void SetLogHorizontalExtent(int pixels) override { horizontalExtent_ = pixels; }
  void StartTimer(int id, int periodMs) override;
  void StopTimer(int id) override;

  // Buttons start enabled with their template texts.
  bool ButtonEnabled(DiagControl button) const;
  std::string ButtonText(DiagControl button) const;
  const std::vector<Item>& treeItems() const { return items_; }
  TreeItemId selectedItem() const { return selected_; }
  const std::vector<std::string>& logLines() const { return lines_; }
  int horizontalExtent() const { return horizontalExtent_; }
  // The timer's period when it is started, else 0.
  int TimerPeriod(int id) const;

 private:
  std::map<DiagControl, bool> enabled_;
  std::map<DiagControl, std::string> texts_;
  std::vector<Item> items_;
  TreeItemId selected_ = kNoTreeItem;
  std::vector<std::string> lines_;
  int topIndex_ = 0;
  int horizontalExtent_ = 0;
  std::map<int, int> timers_;
};

}  // namespace hx::diag
