/*
 * Keeps in memory what the page sends to its view, so that button states, captions, tree items,
 * log lines and timers can be read back without a window. A later call for the same button or
 * timer replaces the earlier value, and a query for one never set gets a default. Timers are only
 * recorded; nothing here makes them fire.
 */
#include "hx/diag/headless_diag_view.hpp"

namespace hx::diag {

namespace {

const char* TemplateText(DiagControl button) {
  switch (button) {
    case DiagControl::SelfTest: return "Self Test";
    case DiagControl::ContinuousTest: return "Continuous Test";
    case DiagControl::Reset: return "Reset";
    case DiagControl::SaveLog: return "Save Log";
    default: return "";
  }
}

}  // namespace

void HeadlessDiagView::SetButtonEnabled(DiagControl button, bool enabled) { enabled_[button] = enabled; }
void HeadlessDiagView::SetButtonText(DiagControl button, std::string_view text) { texts_[button] = std::string(text); }

void HeadlessDiagView::InsertTreeItem(TreeItemId item, TreeItemId parent, std::string_view text) {
  items_.push_back({item, parent, std::string(text)});
}

void HeadlessDiagView::SelectTreeItem(TreeItemId item) { selected_ = item; }

void HeadlessDiagView::AddLogLine(std::string_view text) {
  lines_.emplace_back(text);
  // The line is stored first, so the hook already finds it in lines_.
  if (onLogLine) onLogLine(lines_.back());
}

void HeadlessDiagView::StartTimer(int id, int periodMs) { timers_[id] = periodMs; }
void HeadlessDiagView::StopTimer(int id) { timers_.erase(id); }

bool HeadlessDiagView::ButtonEnabled(DiagControl button) const {
  auto it = enabled_.find(button);
  return it == enabled_.end() || it->second;
}

std::string HeadlessDiagView::ButtonText(DiagControl button) const {
  auto it = texts_.find(button);
  return it == texts_.end() ? TemplateText(button) : it->second;
}

// After StartTimer(1, 500) this gives 500 for id 1; after StopTimer(1) it gives 0.
int HeadlessDiagView::TimerPeriod(int id) const {
  auto it = timers_.find(id);
  return it == timers_.end() ? 0 : it->second;
}

}  // namespace hx::diag
