#pragma once
// What the hardware throughput page (CThroughputPage, template 156) needs from its
// front end: its combo boxes, edits and buttons known by number, the refusal of a
// value by the data exchange, and the one-second timer. The page's layout is the front
// end's: the program carries no template for it.
//
// Every call comes from the page on the user-interface thread.
#include <string>
#include <string_view>

namespace hx::diag {

enum class ThroughputControl : int {
  // The packet test.
  PacketDays = 1064,
  PacketHours = 1065,
  PacketMinutes = 1066,
  PacketButton = 1067,  // "Start Test" / "Stop Test"
  PacketThreads = 1068,
  PacketOperations = 1069,
  PacketErrors = 1070,
  PacketSeconds = 1071,
  PacketSize = 1093,  // combo box
  // The key test.
  KeyDays = 1072,
  KeyHours = 1073,
  KeyMinutes = 1074,
  KeyButton = 1075,
  KeyThreads = 1076,
  KeyOperations = 1077,
  KeyErrors = 1078,
  KeySeconds = 1079,
  KeyLength = 1090,  // combo box
  // Items 1080 to 1088 and 1091 are disabled with the key test's controls; the page
  // does nothing else with them (static_cast<ThroughputControl>(id) names them).
};

class ThroughputPageView {
 public:
  virtual ~ThroughputPageView() = default;

  // A combo box's list: append an item.
  virtual void AddComboItem(ThroughputControl combo, std::string_view text) = 0;
  // An edit's text, a button's text, or a combo box's selected item ("" when none).
  virtual std::string ControlText(ThroughputControl control) const = 0;
  // Sets an edit's or a button's text; for a combo box, selects the item with that
  // text (no selection when there is none).
  virtual void SetControlText(ThroughputControl control, std::string_view text) = 0;
  virtual void SetControlEnabled(ThroughputControl control, bool enabled) = 0;
  // The data exchange refused the control's value: tell the operator why (the message
  // names the allowed range) and give the control the focus.
  virtual void ShowExchangeFailure(ThroughputControl control, std::string_view message) = 0;
  // A message the page also writes to the board test page's log ("No packet size
  // selected", ...): show it on this page too, where the operator clicked.
  virtual void ShowMessage(std::string_view text) = 0;
  // The page's timer: while started, the front end calls CThroughputPage::OnTimer(id)
  // every periodMs milliseconds on the user-interface thread.
  virtual void StartTimer(int id, int periodMs) = 0;
  virtual void StopTimer(int id) = 0;
};

}  // namespace hx::diag
