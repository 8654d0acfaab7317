#pragma once
// What the test tools page (CTestTools, template 160) needs from its front end: the
// "CAPI Enable" check box (1096). The buttons 1095, 1103 and 1104 only send events.
//
// Every call comes from the page on the user-interface thread.
namespace hx::diag {

enum class TestToolsControl : int {
  SimulateFailure = 1095,
  CapiEnable = 1096,
  TestWmiInformation = 1103,
  TestWmiEvents = 1104,
};

class TestToolsView {
 public:
  virtual ~TestToolsView() = default;
  virtual bool IsCapiEnableChecked() const = 0;
  virtual void SetCapiEnableChecked(bool checked) = 0;
};

// A TestToolsView without widgets: the check box's state, which the command line and
// the tests set as the operator would.
class HeadlessTestToolsView : public TestToolsView {
 public:
  bool IsCapiEnableChecked() const override { return checked_; }
  void SetCapiEnableChecked(bool checked) override { checked_ = checked; }

 private:
  bool checked_ = false;
};

}  // namespace hx::diag
