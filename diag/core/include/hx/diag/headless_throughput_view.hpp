#pragma once
// A ThroughputPageView without widgets: it holds each control's text, each combo
// box's list and selection, the enabled states and the timer, so that the command
// line and the tests can play the operator and read what the page shows.
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "hx/diag/throughput_view.hpp"

namespace hx::diag {

class HeadlessThroughputView : public ThroughputPageView {
 public:
  // Called with each refusal of the data exchange.
  std::function<void(ThroughputControl, const std::string&)> onExchangeFailure;

  void AddComboItem(ThroughputControl combo, std::string_view text) override;
  std::string ControlText(ThroughputControl control) const override;
  void SetControlText(ThroughputControl control, std::string_view text) override;
  void SetControlEnabled(ThroughputControl control, bool enabled) override;
  void ShowExchangeFailure(ThroughputControl control, std::string_view message) override;
  void ShowMessage(std::string_view text) override { messages_.emplace_back(text); }
  void StartTimer(int id, int periodMs) override;
  void StopTimer(int id) override;

  // The operator picks an item from a combo box's list: false when the list has no
  // such item (the selection is then unchanged).
  bool SelectComboItem(ThroughputControl combo, const std::string& text);
  // The operator types into an edit.
  void TypeText(ThroughputControl edit, const std::string& text) { texts_[edit] = text; }

  const std::vector<std::string>& ComboItems(ThroughputControl combo) const;
  // Controls start enabled.
  bool Enabled(ThroughputControl control) const;
  // The timer's period when it is started, else 0.
  int TimerPeriod(int id) const;
  const std::vector<std::string>& exchangeFailures() const { return failures_; }
  const std::vector<std::string>& messages() const { return messages_; }

 private:
  std::map<ThroughputControl, std::string> texts_;
  std::map<ThroughputControl, std::vector<std::string>> lists_;
  std::map<ThroughputControl, bool> enabled_;
  std::map<int, int> timers_;
  std::vector<std::string> failures_;
  std::vector<std::string> messages_;
};

}  // namespace hx::diag
