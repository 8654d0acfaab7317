// hxdiag offload on|off: the test tools page's "CAPI Enable" box, checked or
// unchecked. On registers the offload library under "ExpoOffload" (the value stays
// after the program ends); the switches it sets act in this process only.
#include "../command.hpp"
#include "../offload_report.hpp"
#include "hx/diag/test_tools_page.hpp"

namespace hx::diag::cli {
namespace {

class OffloadCommand : public Command {
 public:
  std::string_view name() const override { return "offload"; }
  std::string_view summary() const override {
    return "register the CryptoAPI offload to the boards (on) or switch it off (CAPI Enable)";
  }
  int order() const override { return 90; }

  void AddOptions(CLI::App& command) override {
    command.add_option("state", state_, "on: register and switch on; off: switch off, the registration stays")
        ->required()
        ->check(CLI::IsMember({"on", "off"}));
  }

  int Run(CommandContext& context) override {
    CTestTools& tools = *context.sheet.testToolsPage();
    tools.OnInitDialog();
    const bool on = state_ == "on";
    tools.view().SetCapiEnableChecked(on);
    return ReportOffload(tools.OnCapiEnable(), on, context) ? kExitPassed : kExitFailed;
  }

 private:
  std::string state_;
};

}  // namespace

HX_DIAG_COMMAND(OffloadCommand);

}  // namespace hx::diag::cli
