// hxdiag selftest: the Self Test button on the selected tree item.
#include "../command.hpp"

namespace hx::diag::cli {
namespace {

class SelfTestCommand : public Command {
 public:
  std::string_view name() const override { return "selftest"; }
  std::string_view summary() const override { return "run the board self test (Self Test)"; }
  int order() const override { return 20; }

  int Run(CommandContext& context) override {
    if (!RequireTestButtons(context, "Self Test")) return kExitFailed;
    return context.page.OnSelfTest() ? kExitPassed : kExitFailed;
  }
};

}  // namespace

HX_DIAG_COMMAND(SelfTestCommand);

}  // namespace hx::diag::cli
