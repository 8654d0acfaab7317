// hxdiag info: the board test page's start-up (discovery, tree, driver version, PCI
// dumps), then the device tree. Passes when start-up found a board and reported no
// failure.
#include <ostream>

#include "../command.hpp"

namespace hx::diag::cli {
namespace {

class InfoCommand : public Command {
 public:
  std::string_view name() const override { return "info"; }
  std::string_view summary() const override {
    return "find the boards: driver version, PCI configuration, models, and the device tree";
  }
  int order() const override { return 10; }
  bool PrintsStartup() const override { return true; }

  int Run(CommandContext& context) override {
    const auto& items = context.page.treeItems();
    context.out << "Device tree:" << (items.empty() ? " empty" : "") << "\n";
    for (const auto& item : items) {
      context.out << (item.parent == kNoTreeItem ? "  " : "    ") << item.text << "  (--device " << item.data << ")\n";
    }
    const bool passed = context.page.testButtonsAvailable() && context.page.startupFailures() == 0;
    return passed ? kExitPassed : kExitFailed;
  }
};

}  // namespace

HX_DIAG_COMMAND(InfoCommand);

}  // namespace hx::diag::cli
