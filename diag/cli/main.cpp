// hxdiag: the diagnostics program. `hxdiag COMMAND [--device N] [--verbose]` runs one
// command of the board test page headless and prints each test log line as it is
// appended; `hxdiag` alone is the desktop program's place (no_command.cpp). Every
// command but save-log takes --save-log [FILE]: the whole log of the run is saved
// when the command has run.
#include <filesystem>
#include <iostream>
#include <map>
#include <optional>
#include <string>

#include "command.hpp"
#include "hx/diag/app.hpp"
#include "hx/diag/text_measurer.hpp"
#include "hx/platform/command_line.hpp"
#include "hx/platform/settings.hpp"
#include "no_command.hpp"

namespace {

using namespace hx::diag;
using namespace hx::diag::cli;

// On stderr with --verbose: what start-up did besides the log.
void ReportStartup(const CPSheet& sheet, std::ostream& err) {
  err << "hxdiag: " << sheet.caption() << "\n";
  if (sheet.offloadModule) {
    // Nothing is called here: the wording rests only on whether each function pointer is set.
    err << "hxdiag: offload library " << sheet.offloadModule->path() << " loaded; EnableHWAccel "
        << (sheet.enableHWAccelFn ? "called with 1" : "not found") << ", EnableHWAccelPublicKey "
        << (sheet.enableHWAccelPublicKeyFn ? "called with 1" : "not found") << "\n";
  } else {
    err << "hxdiag: offload library not loaded (" << sheet.offloadLoadError << ")\n";
  }
  err << "hxdiag: tabs:";
  for (PageId page : sheet.shownPages()) err << " \"" << CPSheet::PageCaption(page) << "\"";
  err << "\n";
}

// --save-log [FILE] and --overwrite-log of a command.
struct SaveLogOption {
  CLI::Option* option = nullptr;
  std::string file;  // empty: the Save Log button's file
  bool overwrite = false;
  // Tells the option without a FILE (count 1, file empty) from no option at all (count 0). The
  // option stays null for save-log itself, which never gets one.
  bool requested() const { return option != nullptr && option->count() > 0; }
};

// Why the command's log cannot go where --save-log says (the text for stderr);
// nothing when it can. The Save Log button's own file is replaced as the button
// does, unless the command uses it.
std::optional<std::string> RefusedLogFile(const Command& command, const SaveLogOption& saveLog,
                                          const std::filesystem::path& workingDirectory) {
  if (!saveLog.requested()) return std::nullopt;
  std::vector<CommandFile> files = command.Files();
  for (CommandFile& file : files) file.path = workingDirectory / file.path;
  const bool own = saveLog.file.empty();
  const std::filesystem::path log = own ? CDiagPage::LogFilePath() : workingDirectory / saveLog.file;
  const auto problem = own ? LogIsCommandFile(log, files) : LogDestinationProblem(log, files, saveLog.overwrite);
  if (!problem) return std::nullopt;
  return "hxdiag: --save-log " + (own ? log.string() : saveLog.file) + ": " + *problem;
}

int RunCommand(CPSheet& sheet, Command& command, const CommonOptions& options, const SaveLogOption& saveLog,
               const std::filesystem::path& workingDirectory) {
  CDiagPage& page = *sheet.diagPage;
  HeadlessDiagView view;
  FixedWidthMeasurer measurer;
  bool printing = options.verbose || command.PrintsStartup();
  view.onLogLine = [&printing](const std::string& line) {
    if (printing) std::cout << line << std::endl;
  };
  page.SetView(&view);
  page.SetTextMeasurer(&measurer);
  // The command line prints the saved log's path instead of opening it.
  page.SetShellOpen(
      [](const std::filesystem::path& file, const std::filesystem::path&) { std::cout << file.string() << std::endl; });
  if (options.verbose) ReportStartup(sheet, std::cerr);

  page.OnInitDialog();
  printing = true;

  int status = kExitUsage;
  if (options.deviceGiven && !page.ClickTreeItem(page.FindTreeItem(options.device))) {
    std::cerr << "hxdiag: --device " << options.device << ": the device tree has no such item (see 'hxdiag info')\n";
  } else {
    CommandContext context{sheet, page, view, options, std::cout, std::cerr, workingDirectory};
    status = command.Run(context);
    if (saveLog.requested()) {
      // Asked again: a file may have appeared there while the command ran.
      bool saved = false;
      if (auto refused = RefusedLogFile(command, saveLog, workingDirectory)) {
        std::cerr << *refused << "\n";
      } else {
        saved = saveLog.file.empty() ? page.OnSaveLog() : page.SaveLog(workingDirectory / saveLog.file);
      }
      if (!saved && status == kExitPassed) status = kExitFailed;
    }
  }
  std::cout.flush();
  page.SetView(nullptr);
  page.SetTextMeasurer(nullptr);
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  std::error_code noWorkingDirectory;
  const std::filesystem::path workingDirectory = std::filesystem::current_path(noWorkingDirectory);
  CLI::App app{CHxDiagApp::Caption() +
                   "\n\nhxdiag COMMAND [--device N] [--verbose]\n"
                   "Runs a command of the board test page and prints each test log line as it is appended.\n"
                   "Exit status: 0 when the command passed, 1 when it failed, 2 for a usage error.",
               "hxdiag"};
  app.fallthrough();
  app.require_subcommand(0, 1);
  app.set_version_flag("--version", CHxDiagApp::Version());
  CommonOptions options;
  auto* device = app.add_option("--device", options.device,
                                "the device tree item to test: 0 = all devices (the default), N = device instance N")
                     ->check(CLI::Range(0, hx::devaccess::kMaxInstances - 1))
                     ->type_name("N");
  app.add_flag("--verbose", options.verbose, "also print the start-up's log lines");

  std::map<CLI::App*, Command*> commands;
  std::map<Command*, SaveLogOption> saveLogs;
  for (Command* command : Commands()) {
    CLI::App* sub = app.add_subcommand(std::string(command->name()), std::string(command->summary()));
    command->AddOptions(*sub);
    commands[sub] = command;
    if (command->name() == kSaveLogCommand) continue;
    SaveLogOption& saveLog = saveLogs[command];
    saveLog.option = sub->add_option("--save-log", saveLog.file,
                                     "after the command, save the whole test log of this run to FILE (without "
                                     "FILE: to the Save Log button's file, as 'hxdiag save-log' names it)")
                         ->expected(0, 1)
                         ->type_name("[FILE]");
    sub->add_flag("--overwrite-log", saveLog.overwrite,
                  "let --save-log FILE replace an existing file that is not a test log saved by hxdiag (never a "
                  "file the command reads or writes)")
        ->needs(saveLog.option);
  }

  if (std::optional<int> status = hx::platform::ParseCommandLine(app, "hxdiag", argc, argv)) return *status;
  options.deviceGiven = device->count() > 0;

  Command* command = nullptr;
  for (auto [sub, candidate] : commands) {
    if (sub->parsed()) command = candidate;
  }
  if (command == nullptr) return RunWithoutCommand(app, argc, argv);
  // A log that would replace a file of the run, or a file not ours, refuses the whole
  // command before anything runs.
  if (auto refused = RefusedLogFile(*command, saveLogs[command], workingDirectory)) {
    std::cerr << *refused << "\n";
    return kExitUsage;
  }

  if (auto problem = hx::platform::CheckSettings()) return hx::platform::UsageError("hxdiag", *problem);
  CHxDiagApp theApp;
  return theApp.InitInstance(
      [&](CPSheet& sheet) { return RunCommand(sheet, *command, options, saveLogs[command], workingDirectory); });
}
