// hxdiag reset: the Reset button on the selected tree item.
#include "../command.hpp"

namespace hx::diag::cli {
namespace {

class ResetCommand : public Command {
 public:
  std::string_view name() const override { return "reset"; }
  std::string_view summary() const override { return "reset the board (Reset)"; }
  int order() const override { return 30; }

  int Run(CommandContext& context) override {
    if (!RequireTestButtons(context, "Reset")) return kExitFailed;
    return context.page.OnReset() ? kExitPassed : kExitFailed;
  }
};

}  // namespace

HX_DIAG_COMMAND(ResetCommand);

}  // namespace hx::diag::cli
