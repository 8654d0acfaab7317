#pragma once
// CTestTools, the test tools page, shown only when the "TestTools" setting exists:
// "Simulate Failure" makes the driver put the board selected on the board test page in
// the failed state, and "CAPI Enable" switches the CryptoAPI offload to the boards on
// or off. Results go to the board test page's log.
//
// A front end sets a TestToolsView and forwards its events to the On... methods, all
// on the user-interface thread.
#include "hx/diag/offload_registration.hpp"
#include "hx/diag/test_tools_view.hpp"

namespace hx::diag {

class CPSheet;
class CDiagPage;

class CTestTools {
 public:
  static constexpr int kTemplate = 160;
  static constexpr const char* kCaption = "Test Tools";
  static constexpr const char* kFailureSimulated = "Simulate Device Failure";
  static constexpr const char* kFailureRequestFailed = "DIOC failed: hDevice %x err %x";

  explicit CTestTools(CPSheet* sheet = nullptr) : sheet_(sheet) {}
  CPSheet* sheet() const { return sheet_; }

  // The page starts with a HeadlessTestToolsView of its own; a view set here must
  // outlive the page or be reset (nullptr: back to the page's own).
  void SetView(TestToolsView* view) { view_ = view != nullptr ? view : &ownView_; }
  TestToolsView& view() const { return *view_; }

  // First showing: the box takes the board test page's offload setting (on at start).
  void OnInitDialog();
  // Simulate Failure (1095) on the selected device; while the continuous test runs, on
  // the handle it holds open (neither opened nor closed here). True when the driver
  // took the request ("Simulate Device Failure"); otherwise the "DIOC failed" line.
  bool OnSimulateFailure();
  // CAPI Enable (1096): reads the box and registers the offload accordingly.
  OffloadOutcome OnCapiEnable();

  // The check box value (0 or 1).
  int m_capiEnable = 0;

 private:
  CDiagPage* diagPage() const;

  CPSheet* sheet_;
  HeadlessTestToolsView ownView_;
  TestToolsView* view_ = &ownView_;
};

}  // namespace hx::diag
