// hxdiag save-log: the Save Log button. Writes the log (the start-up's lines) to
// $XDG_STATE_HOME/helixor/hxdiag.log and prints the file's path.
#include "../command.hpp"

namespace hx::diag::cli {
namespace {

class SaveLogCommand : public Command {
 public:
  std::string_view name() const override { return kSaveLogCommand; }
  std::string_view summary() const override {
    return "save the test log to $XDG_STATE_HOME/helixor/hxdiag.log and print its path (Save Log)";
  }
  int order() const override { return 50; }

  int Run(CommandContext& context) override { return context.page.OnSaveLog() ? kExitPassed : kExitFailed; }
};

}  // namespace

HX_DIAG_COMMAND(SaveLogCommand);

}  // namespace hx::diag::cli
