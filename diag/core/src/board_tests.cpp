// Self Test and Reset of the board test page.
#include "hx/devaccess/control_codes.hpp"
#include "hx/diag/diag_page.hpp"
#include "hx/diag/log_format.hpp"

namespace hx::diag {

using namespace devaccess;

void CDiagPage::LogRegisters(const HxResult& reply) {
  AppendLog(Format("mcr = %x", reply.mcr));
  AppendLog(Format("control = %x", reply.control));
  AppendLog(Format("status = %x", reply.status));
  AppendLog(Format("err addr = %x", reply.errAddr));
}

// One request on the current device, opened and closed around it.
bool CDiagPage::RunSingleRequest(std::uint32_t code, const char* passed, const char* failed, bool timeStamp) {
  // The button is disabled without boards and while the continuous test runs.
  if (!testButtonsAvailable_ || testRunning_) return false;
  table_.OpenCurrentDevice();
  HxResult reply{};
  bool ok = false;
  if (!DeviceIoControl(table_.currentHandle, code, nullptr, 0, &reply, sizeof reply)) {
    AppendLog("DeviceIoControl failed");
  } else if (reply.result == kResultPassed) {
    AppendLog(timeStamp ? Format("%s ... %s", passed, TimeStamp().c_str()) : std::string(passed));
    ok = true;
  } else {
    AppendLog(timeStamp ? Format("%s ... %s", failed, TimeStamp().c_str()) : std::string(failed));
    LogRegisters(reply);
  }
  table_.CloseCurrentDevice();
  return ok;
}

bool CDiagPage::OnSelfTest() {
  return RunSingleRequest(IOCTL_HX_SELF_TEST, "Self test successful", "Self test failed", true);
}

bool CDiagPage::OnReset() { return RunSingleRequest(IOCTL_HX_RESET, "Reset successful", "Reset failed", false); }

}  // namespace hx::diag
