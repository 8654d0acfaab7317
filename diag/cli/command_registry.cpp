/*
 * Collects commands as they register at program start and lists them in help order.
 */
#include <algorithm>
#include <ostream>

#include "command.hpp"

namespace hx::diag::cli {

namespace {

std::vector<std::unique_ptr<Command>>& Registry() {
  // Created on first use, because registrations in different source files run in no fixed order.
  static std::vector<std::unique_ptr<Command>> registry;
  return registry;
}

}  // namespace

bool RegisterCommand(std::unique_ptr<Command> command) {
  Registry().push_back(std::move(command));
  // The result gives HX_DIAG_COMMAND a value to initialise its static with.
  return true;
}

std::vector<Command*> Commands() {
  std::vector<Command*> commands;
  // The registry keeps ownership; callers must not delete these pointers.
  for (auto& command : Registry()) commands.push_back(command.get());
  // Commands with equal order stay in registration order.
  std::stable_sort(commands.begin(), commands.end(),
                   [](const Command* a, const Command* b) { return a->order() < b->order(); });
  return commands;
}

bool RequireTestButtons(CommandContext& context, std::string_view button) {
  if (context.page.testButtonsAvailable()) return true;
  context.err << "hxdiag: " << button << " is not available: start-up found no Helixor board (see 'hxdiag info')\n";
  return false;
}

}  // namespace hx::diag::cli
