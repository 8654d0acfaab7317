// hxboardctl: operator and test control of the emulated driver.
#include <CLI/CLI.hpp>
#include <condition_variable>
#include <functional>
#include <iostream>
#include <mutex>
#include <optional>
#include <string_view>

#include "hx/devaccess/management_client.hpp"
#include "hx/devaccess/records.hpp"
#include "hx/platform/command_line.hpp"
#include "hx/platform/paths.hpp"
#include "hx/platform/settings.hpp"
#include "json_output.hpp"

namespace mgmt = hx::devaccess::management;

// Every option is bound by reference to a local declared beside it, so these locals must live
// until the command has run. After parsing, the arguments and settings are checked, and then the
// branch of the parsed subcommand talks to the driver, most of them through run. Exit codes: 0
// done, 1 refused by the driver or no such instance, 2 wrong usage, 3 no usable answer.
int main(int argc, char** argv) {
  CLI::App app{"hxboardctl - control the emulated Helixor driver (hxboardd)"};
  app.require_subcommand(1);
  std::string deviceDir = hx::platform::DeviceDir().string();
  app.add_option("--device-dir", deviceDir, "folder of the device sockets ($HX_DEVICE_DIR, default /run/helixor)");

  std::vector<std::string> command;
  auto* list = app.add_subcommand("list", "list the boards: FAMILY:N, model, location, state");
  auto* status = app.add_subcommand(
      "status", "print the daemon's load: connections, sessions, event waits, memory, shared regions, workers");
  auto* stats = app.add_subcommand("stats", "print the ten counters of a board (N or FAMILY:N) or the totals");
  std::string statsBoard = "total";
  stats->add_option("BOARD", statsBoard, "N, FAMILY:N, total, total:main or total:second");

  auto* wmi = app.add_subcommand("wmi", "management data: HelixorDeviceInformation and HelixorDeviceEvent");
  wmi->require_subcommand(1);
  auto* wmiGet = wmi->add_subcommand("get", "print every HelixorDeviceInformation instance");
  // --json: the answer as one JSON document on stdout (json_output.hpp has its keys).
  bool json = false;
  // One variable serves all four flags, because a command line runs just one of these subcommands.
  // The others have no --json, so the parser refuses it there.
  for (auto* sub : {list, status, stats, wmiGet})
    sub->add_flag("--json", json, "print one JSON document instead of the text columns");
  auto* wmiSet = wmi->add_subcommand("set", "write an instance back: PATH PROPERTY=VALUE...");
  std::string setPath;
  std::vector<std::string> setValues;
  wmiSet->add_option("INSTANCE", setPath, "instance name (HXD6W2K1) or its path")->required();
  wmiSet->add_option("VALUES", setValues, "PROPERTY=VALUE pairs")->required();
  auto* wmiEvents = wmi->add_subcommand("events", "print HelixorDeviceEvent instances as they arrive");
  int eventCount = 0;
  wmiEvents->add_option("--count", eventCount, "stop after this many events (0: run until interrupted)")
      ->check(hx::platform::WholeNumberFrom(0));

  auto* event =
      app.add_subcommand("event", "raise a board event: BOARD CODE (1 online, 2 failure, 3 reset, 4 self test failed)");
  std::string eventBoard;
  std::uint32_t eventCode = 0;
  bool unknownCode = false;
  event->add_option("BOARD", eventBoard)->required();
  CLI::Option* codeOption = event->add_option("CODE", eventCode)->required();
  event->add_flag("--unknown-code", unknownCode,
                  "raise a code the driver does not define (any 32-bit number), to try its clients on it");

  auto* inject = app.add_subcommand(
      "inject",
      "inject a fault: BOARD fail-result|corrupt|refuse [COUNT [CODE]] (the board's next COUNT requests; default: "
      "until cleared; with CODE only requests with that control code), BOARD wait-fail [COUNT] (COUNT event waits "
      "of the board's driver fail, the pending ones first; default: every wait pending now), or BOARD clear");
  // COUNT and CODE stay text and go to the driver as typed. An empty string marks one that was not
  // given.
  std::string injectBoard, fault, count, code;
  inject->add_option("BOARD", injectBoard, "N (main family) or FAMILY:N")->required();
  inject->add_option("FAULT", fault)->required();
  inject->add_option("COUNT", count, "number of requests or waits affected (0: until cleared)");
  inject->add_option("CODE", code,
                     "only requests with this control code meet the fault: a number (0x222027) or a name "
                     "(IOCTL_HX_GET_PCI_CONFIG)");

  // A value here means the program is to end now with that exit code. Nothing has been sent to the
  // driver yet.
  if (std::optional<int> exit = hx::platform::ParseCommandLine(app, "hxboardctl", argc, argv)) return *exit;
  // The test for the event subcommand must come first: under other commands eventCode is still 0,
  // which lies outside the range and would stop them all. With event, 0 and 5 are refused unless
  // --unknown-code is given.
  if (event->parsed() && !unknownCode &&
      (eventCode < hx::devaccess::kEventBoardOnline || eventCode > hx::devaccess::kEventSelfTestFailed)) {
    return hx::platform::UsageError("hxboardctl", codeOption->get_name() + ": " + std::to_string(eventCode) +
                                                      " is not an event code of the driver (1 online, 2 failure, 3 "
                                                      "reset, 4 self test failed; --unknown-code raises another)");
  }
  if (std::optional<std::string> bad = hx::platform::CheckSettings())
    return hx::platform::UsageError("hxboardctl", *bad);

  // toJson: how --json writes the command's answer.
  using JsonConverter = std::function<std::optional<std::string>(std::string_view)>;
  // Sends one command and prints its answer. JSON is written only for a successful answer to a
  // command that passes a converter; otherwise the text goes out as it came.
  auto run = [&](const std::vector<std::string>& args, const JsonConverter& toJson = nullptr) {
    auto result = mgmt::RunCommand(args, deviceDir);
    if (result.status == 0 && json && toJson) {
      const auto document = toJson(result.text);
      if (!document) {
        // The raw answer goes to stderr, so a program reading stdout gets either a whole document
        // or nothing.
        std::cerr << "hxboardctl: the driver's answer is not of the expected form:\n" << result.text;
        return 3;
      }
      std::cout << *document;
      return 0;
    }
    if (result.status == 0) {
      std::cout << result.text;
      return 0;
    }
    std::cerr << "hxboardctl: " << result.text << "\n";
    // A negative status ends as 3, a positive one as 1, which keeps both apart from a mistyped
    // command line.
    return result.status < 0 ? 3 : 1;  // 2 is a usage error
  };

  namespace ctl = hx::driver::ctl;
  if (list->parsed()) return run({"list"}, ctl::ListJson);
  if (status->parsed()) return run({"status"}, ctl::StatusJson);
  if (stats->parsed())
    return run({"stats", statsBoard}, [&](std::string_view text) { return ctl::StatsJson(statsBoard, text); });
  if (wmiGet->parsed()) return run({"wmi", "get"}, ctl::DeviceInformationJson);
  if (wmiSet->parsed()) {
    std::string error;
    std::string name = setPath;
    // Both forms of the name are accepted. For a path ending in InstanceName="HXD6W2K1", the
    // prefix and the last character, the closing quote, are cut off, leaving HXD6W2K1. The size
    // test keeps the length from wrapping below zero when nothing follows the prefix.
    const std::string prefix = "HelixorDeviceInformation.InstanceName=\"";
    if (name.rfind(prefix, 0) == 0 && name.size() > prefix.size())
      name = name.substr(prefix.size(), name.size() - prefix.size() - 1);
    std::string text;
    // The write sends a whole instance, so the current one is read first, the named properties are
    // changed in it, and the rest go back with the values just read.
    auto instances = mgmt::QueryDeviceInformation(deviceDir, &error);
    if (!instances) {
      std::cerr << "hxboardctl: " << error << "\n";
      return 3;
    }
    for (auto& info : *instances) {
      if (info.instanceName != name) continue;
      // All pairs are applied to the local copy before anything is sent, so one bad pair leaves
      // the driver's data as it was.
      for (const auto& pair : setValues) {
        // The first '=' divides the pair, so a value may contain more of them: hxDevName=a=b sets
        // hxDevName to "a=b".
        const auto eq = pair.find('=');
        if (eq == std::string::npos || !info.SetValue(pair.substr(0, eq), pair.substr(eq + 1))) {
          std::cerr << "hxboardctl: bad property assignment '" << pair << "'\n";
          return 2;
        }
      }
      return run({"wmi", "set", mgmt::FormatDeviceInformation(info)});
    }
    std::cerr << "hxboardctl: no such instance: " << name << "\n";
    return 1;
  }
  if (wmiEvents->parsed()) {
    std::string error;
    std::mutex mutex;
    std::condition_variable done;
    int seen = 0;
    // The callback uses mutex, done and seen by reference. They are declared before sub and so are
    // destroyed after it; keep that order.
    auto sub = mgmt::EventSubscription::Start(
        [&](const mgmt::EventRecord& record) {
          std::lock_guard lock(mutex);
          // std::endl flushes after each event, so a reader on a pipe sees it at once.
          std::cout << mgmt::FormatEvent(record) << std::endl;
          ++seen;
          done.notify_all();
        },
        &error, deviceDir);
    if (!sub) {
      std::cerr << "hxboardctl: " << error << "\n";
      return 3;
    }
    // This goes to stderr to leave only events on stdout. It appears once the subscription stands,
    // so a script can wait for it before raising an event.
    std::cerr << "hxboardctl: waiting for events\n";
    std::unique_lock lock(mutex);
    // The condition is tested before the first sleep, so events that came earlier count too. With
    // eventCount 0 it never holds and the wait lasts until the process is interrupted. More events
    // than asked for may be printed if they arrive before this thread wakes.
    done.wait(lock, [&] { return eventCount > 0 && seen >= eventCount; });
    return 0;
  }
  if (event->parsed()) return run({"event", eventBoard, std::to_string(eventCode)});
  if (inject->parsed()) {
    std::vector<std::string> args = {"inject", injectBoard, fault};
    // The parser fills COUNT before CODE, so limiting a fault to one control code needs a count as
    // well; 0 there means until cleared.
    if (!count.empty()) args.push_back(count);
    if (!code.empty()) args.push_back(code);
    return run(args);
  }
  return 2;
}
