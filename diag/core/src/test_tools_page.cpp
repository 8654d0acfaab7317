// The test tools page: Simulate Failure and CAPI Enable.
#include "hx/diag/test_tools_page.hpp"

#include "hx/devaccess/control_codes.hpp"
#include "hx/diag/diag_page.hpp"
#include "hx/diag/log_format.hpp"
#include "hx/diag/sheet.hpp"

namespace hx::diag {

using namespace devaccess;

// Looked up on each call rather than stored; nullptr without a sheet, so callers test it.
CDiagPage* CTestTools::diagPage() const { return sheet_ != nullptr ? sheet_->diagPage : nullptr; }

void CTestTools::OnInitDialog() {
  const CDiagPage* diag = diagPage();
  // Without a diag page the box starts unchecked.
  m_capiEnable = diag != nullptr && diag->m_capiOffload ? 1 : 0;
  view_->SetCapiEnableChecked(m_capiEnable != 0);
}

bool CTestTools::OnSimulateFailure() {
  CDiagPage* diag = diagPage();
  if (diag == nullptr) return false;
  DeviceTable& table = diag->deviceTable();
  // 1. While the continuous test runs, its open handle is used as it is.
  const bool shared = diag->testRunning();
  if (!shared) table.OpenCurrentDevice();
  // 2, 3.
  const bool sent = DeviceIoControl(table.currentHandle, IOCTL_HX_SIMULATE_FAILURE, nullptr, 0, nullptr, 0);
  // Taken at once, because logging or closing the device could replace the last error before it is
  // printed.
  const std::uint32_t error = LastError();
  if (sent) {
    diag->AppendLog(kFailureSimulated);
  } else {
    diag->AppendLog(Format(kFailureRequestFailed, table.currentHandle.value(), error));
  }
  // 4.
  if (!shared) table.CloseCurrentDevice();
  // The outcome of the request, not of the close. Only a handle opened here has been closed;
  // closing the shared one would take the device away from the running test.
  return sent;
}

OffloadOutcome CTestTools::OnCapiEnable() {
  // The box is the source of the new state; the member follows it before the registration is
  // changed.
  m_capiEnable = view_->IsCapiEnableChecked() ? 1 : 0;
  return OffloadRegistration(sheet_).ApplyCapiEnable(m_capiEnable != 0);
}

}  // namespace hx::diag
