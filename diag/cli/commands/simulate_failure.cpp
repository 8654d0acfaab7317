// hxdiag simulate-failure: the test tools page's "Simulate Failure" button on the
// selected tree item; the driver puts the board in the failed state until a reset.
#include "../command.hpp"
#include "hx/diag/test_tools_page.hpp"

namespace hx::diag::cli {
namespace {

class SimulateFailureCommand : public Command {
 public:
  std::string_view name() const override { return "simulate-failure"; }
  std::string_view summary() const override {
    return "make the driver put the board in the failed state, until a reset (Simulate Failure)";
  }
  int order() const override { return 91; }

  int Run(CommandContext& context) override {
    return context.sheet.testToolsPage()->OnSimulateFailure() ? kExitPassed : kExitFailed;
  }
};

}  // namespace

HX_DIAG_COMMAND(SimulateFailureCommand);

}  // namespace hx::diag::cli
