#pragma once
// The command table of hxdiag's command line. Each command lives in its own file
// under commands/ and registers itself with HX_DIAG_COMMAND; the build picks up
// every file there, so adding a command is adding a file.
//
// main() parses the line, runs the sheet's start-up (CPSheet::PrepareRun) and the
// board test page's start-up (CDiagPage::OnInitDialog) with a headless view that
// prints each log line as it is appended, selects the --device tree item, and then
// calls the command's Run.
#include <CLI/CLI.hpp>

#include <filesystem>
#include <iosfwd>
#include <memory>
#include <string_view>
#include <vector>

#include "hx/diag/diag_page.hpp"
#include "hx/diag/headless_diag_view.hpp"
#include "hx/diag/log_destination.hpp"
#include "hx/diag/sheet.hpp"

namespace hx::diag::cli {

// Exit statuses of hxdiag.
inline constexpr int kExitPassed = 0;  // the command passed
inline constexpr int kExitFailed = 1;  // the command ran and failed, or could not run
inline constexpr int kExitUsage = 2;   // bad command line

struct CommonOptions {
  int device = 0;  // --device N: tree item N (0 = all devices)
  bool deviceGiven = false;
  bool verbose = false;  // --verbose: print the start-up lines too
};

struct CommandContext {
  CPSheet& sheet;
  CDiagPage& page;
  HeadlessDiagView& view;
  const CommonOptions& options;
  std::ostream& out;  // log lines and results
  std::ostream& err;  // messages about the command line itself
  // The folder the program started in: relative names on the command line are
  // relative to it, whatever the page's file dialogs make current meanwhile.
  const std::filesystem::path& workingDirectory;
};

class Command {
 public:
  virtual ~Command() = default;
  virtual std::string_view name() const = 0;
  virtual std::string_view summary() const = 0;
  // Place in the help's list (smaller first).
  virtual int order() const = 0;
  // The command's own options.
  virtual void AddOptions(CLI::App& /*command*/) {}
  // True when the start-up's log lines are part of the command's output (info);
  // otherwise they are printed only with --verbose.
  virtual bool PrintsStartup() const { return false; }
  // The files the command reads or writes, as named on its line (relative to the
  // folder hxdiag started in): a saved log never takes one of them.
  virtual std::vector<CommandFile> Files() const { return {}; }
  // Runs after the start-up and the --device selection; returns the exit status.
  virtual int Run(CommandContext& context) = 0;
};

// The Save Log button's command; every other command takes --save-log [FILE].
inline constexpr std::string_view kSaveLogCommand = "save-log";

// Registered commands, in help order.
std::vector<Command*> Commands();
bool RegisterCommand(std::unique_ptr<Command> command);
// Creates and registers a Type at program start; running out of memory that early
// ends the program.
template <typename Type>
bool RegisterCommandAtStart() noexcept {
  return RegisterCommand(std::make_unique<Type>());
}

// For the test commands: false, with a message, when the page's test buttons are
// disabled (start-up found fewer than two device instances).
bool RequireTestButtons(CommandContext& context, std::string_view button);

}  // namespace hx::diag::cli

#define HX_DIAG_COMMAND_CONCAT2(a, b) a##b
#define HX_DIAG_COMMAND_CONCAT(a, b) HX_DIAG_COMMAND_CONCAT2(a, b)
// Registers a Command subclass (default-constructible) at program start.
#define HX_DIAG_COMMAND(Type)                                                           \
  [[maybe_unused]] static const bool HX_DIAG_COMMAND_CONCAT(hxDiagCommand_, __LINE__) = \
      ::hx::diag::cli::RegisterCommandAtStart<Type>()
