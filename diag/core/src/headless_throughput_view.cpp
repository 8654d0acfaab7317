/*
 * Keeps in memory what a throughput page would show: control texts, list items, enabled flags,
 * timers and failure messages. A list's selection is stored as its text in the same map as the
 * other texts, so ControlText serves both kinds. The queries answer with a default for an entry
 * that was not set. No clock runs here: a timer is just a recorded period.
 */
#include "hx/diag/headless_throughput_view.hpp"

#include <algorithm>

namespace hx::diag {

namespace {

// These controls accept only a text that is already in their list.
bool IsCombo(ThroughputControl control) {
  return control == ThroughputControl::PacketSize || control == ThroughputControl::KeyLength;
}

}  // namespace

void HeadlessThroughputView::AddComboItem(ThroughputControl combo, std::string_view text) {
  lists_[combo].emplace_back(text);
}

std::string HeadlessThroughputView::ControlText(ThroughputControl control) const {
  const auto found = texts_.find(control);
  if (found != texts_.end()) return found->second;
  // The caption a test button has until a text is set for it.
  if (control == ThroughputControl::PacketButton || control == ThroughputControl::KeyButton) return "Start Test";
  return {};
}

void HeadlessThroughputView::SetControlText(ThroughputControl control, std::string_view text) {
  // The list has to be filled with AddComboItem first, or the text finds no match and the
  // selection is cleared.
  if (IsCombo(control) && !SelectComboItem(control, std::string(text))) {
    texts_.erase(control);  // no such item: no selection
    return;
  }
  texts_[control] = std::string(text);
}

bool HeadlessThroughputView::SelectComboItem(ThroughputControl combo, const std::string& text) {
  const auto& items = ComboItems(combo);
  // The match is exact. On a miss this method leaves the earlier selection alone; SetControlText
  // is what clears it.
  if (std::find(items.begin(), items.end(), text) == items.end()) return false;
  texts_[combo] = text;
  return true;
}

void HeadlessThroughputView::SetControlEnabled(ThroughputControl control, bool enabled) { enabled_[control] = enabled; }

void HeadlessThroughputView::ShowExchangeFailure(ThroughputControl control, std::string_view message) {
  failures_.emplace_back(message);
  if (onExchangeFailure) onExchangeFailure(control, failures_.back());
}

void HeadlessThroughputView::StartTimer(int id, int periodMs) { timers_[id] = periodMs; }

void HeadlessThroughputView::StopTimer(int id) { timers_.erase(id); }

const std::vector<std::string>& HeadlessThroughputView::ComboItems(ThroughputControl combo) const {
  // Static, because the method returns a reference that must outlive the call.
  static const std::vector<std::string> kNone;
  const auto found = lists_.find(combo);
  return found != lists_.end() ? found->second : kNone;
}

bool HeadlessThroughputView::Enabled(ThroughputControl control) const {
  const auto found = enabled_.find(control);
  // A control with no entry counts as enabled.
  return found == enabled_.end() || found->second;
}

int HeadlessThroughputView::TimerPeriod(int id) const {
  const auto found = timers_.find(id);
  // Zero stands for a timer that is not running.
  return found != timers_.end() ? found->second : 0;
}

}  // namespace hx::diag
