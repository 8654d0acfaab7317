// hxdiag rng: one 32-bit random number from the selected board (command 1049),
// printed least significant byte first. Passes when the board delivered it.
#include "../command.hpp"

namespace hx::diag::cli {
namespace {

class RngCommand : public Command {
 public:
  std::string_view name() const override { return "rng"; }
  std::string_view summary() const override { return "draw one 32-bit random number from the board and print it"; }
  int order() const override { return 72; }

  int Run(CommandContext& context) override { return context.page.OnRngTest() ? kExitPassed : kExitFailed; }
};

}  // namespace

HX_DIAG_COMMAND(RngCommand);

}  // namespace hx::diag::cli
