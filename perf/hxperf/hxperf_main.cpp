// hxperf: the performance host. Registers the boards' performance extension, loads
// the registered extensions, samples their counters and serves them to Prometheus.
#include <CLI/CLI.hpp>

#include <cstdio>
#include <iostream>

#include "commands.hpp"
#include "hx/platform/command_line.hpp"
#include "hx/platform/settings.hpp"
#include "perf_shared_name.hpp"

#ifndef HX_VERSION_STRING
#define HX_VERSION_STRING "unknown"
#endif

namespace {

using namespace hx::hxperf;

constexpr const char* kFooter = R"(
Extensions are registered in the registry store (HKLM): the Performance key of a
service, SYSTEM\CurrentControlSet\Services\SERVICE\Performance, names the library
(a bare file name in the suite's library folder), its Open, Collect and Close entry
points and its "First Counter" and "First Help" title indices. list, sample and
serve load every registered extension unless --service names some.

Exit status: 0 success, 1 failure, 2 usage error.
)";

int Usage(const std::string& message) { return hx::platform::UsageError("hxperf", message); }

// Binds host.services by reference, so host must outlive the parse. Each command passes its own
// HostOptions; without the option the vector stays empty, which selects every registered
// extension.
void AddServices(CLI::App* command, HostOptions& host) {
  command->add_option("--service", host.services, "load only the extension of this service (repeatable)");
}

// Declares the options, parses them into local structs, checks the settings and then runs the one
// command chosen. The structs hold their defaults until the parse overwrites them, so nothing may
// read them before that.
int Run(int argc, char** argv) {
  CLI::App app{
      "The Helixor performance host.\n"
      "  hxperf install [--service NAME] [--library FILE]\n"
      "  hxperf list [--service NAME]\n"
      "  hxperf sample [-i SECONDS] [-n COUNT] [--service NAME]\n"
      "  hxperf serve [--listen HOST:PORT] [--service NAME]",
      "hxperf"};
  app.footer(kFooter);
  app.set_version_flag("--version", HX_VERSION_STRING);
  // Exactly one subcommand must be given; the dispatch at the end relies on this.
  app.require_subcommand(1);

  InstallOptions install;
  CLI::App* installCommand = app.add_subcommand(
      "install", "register the boards' performance extension (libhxd6pm) under the driver service's Performance key");
  installCommand->add_option("--service", install.service,
                             "the service to register under (default: HXD6W2K, HXD6NT4 on Windows NT 4.0)");
  installCommand->add_option("--library", install.library, "the library's bare file name")->capture_default_str();

  HostOptions list;
  CLI::App* listCommand = app.add_subcommand("list", "show the objects, counters and instances");
  AddServices(listCommand, list);

  SampleOptions sample;
  CLI::App* sampleCommand = app.add_subcommand(
      "sample", "print a row of counter values per interval: rates per second for counts, else current values");
  // The range bounds the wait between rows to between 10 milliseconds and one day, so zero and
  // negative intervals are refused at the parse.
  sampleCommand->add_option("-i,--interval", sample.intervalSeconds, "seconds between samples")
      ->check(CLI::Range(0.01, 86400.0))
      ->capture_default_str();
  // The default 0 means no limit and is reached only by leaving the option out, since the check
  // accepts numbers from 1.
  sampleCommand->add_option("-n,--count", sample.count, "rows to print (default: until interrupted)")
      ->check(hx::platform::WholeNumberFrom(1));
  AddServices(sampleCommand, sample.host);

  ServeOptions serve;
  CLI::App* serveCommand = app.add_subcommand("serve", "serve the counters in the Prometheus text format at /metrics");
  serveCommand->add_option("--listen", serve.listen, "address and port to listen on (port 0: any free port)")
      ->capture_default_str();
  AddServices(serveCommand, serve.host);

  // A status here means the parse has already settled the run, so it is returned before any
  // command starts.
  if (std::optional<int> status = hx::platform::ParseCommandLine(app, "hxperf", argc, argv)) return *status;
  if (std::optional<std::string> bad = hx::platform::CheckSettings()) return Usage(*bad);

  // Dispatched ahead of the block name check, so a bad name does not stop a registration.
  if (installCommand->parsed()) return RunInstall(install);
  // The extension would find no shared block under a bad name and say so only on its
  // debug output, collection after collection.
  std::string badBlockName;
  if (!hx::perf::PerfSharedName(&badBlockName)) {
    Complain(badBlockName);
    return kExitUsage;
  }
  if (listCommand->parsed()) return RunList(list);
  if (sampleCommand->parsed()) return RunSample(sample);
  // With install, list and sample ruled out, the required subcommand can only be serve.
  return RunServe(serve);
}

}  // namespace

// Turns the outcome of Run into the exit status; a std::exception that escapes a command is
// reported on stderr and gives 1.
int main(int argc, char** argv) {
  try {
    const int status = Run(argc, argv);
    // Buffered output may fail only when it is written out, for example on a full disk. Flushing
    // here lets that failure replace even a status of 0 with 1, where the flush at exit would lose
    // it.
    if (std::fflush(stdout) != 0) {
      Complain("cannot write the output");
      return kExitFailed;
    }
    return status;
  } catch (const std::exception& e) {
    Complain(e.what());
    return kExitFailed;
  }
}
