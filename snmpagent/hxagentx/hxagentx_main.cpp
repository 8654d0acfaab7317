// hxagentx: the SNMP service's stand-in for the suite's extension agent. Loads
// libhxagent.so, starts it, and serves its view and traps to a Net-SNMP snmpd
// master as an AgentX sub-agent.
#include <CLI/CLI.hpp>

#include <iostream>
#include <memory>
#include <optional>
#include <string>

#include "agentx_bridge.hpp"
#include "background.hpp"
#include "extension_host.hpp"
#include "hx/platform/command_line.hpp"
#include "hx/platform/settings.hpp"
#include "stop_signal.hpp"

namespace {

constexpr const char* kExtension = "libhxagent.so";

// Returns the exit status: 0 after a requested stop, 1 when start-up fails or the master later
// refuses the registration. The bridge is declared after the host and so destroyed first; its
// destructor still asks the host for the trap event.
int Serve(const hx::agentx::AgentxSettings& settings, std::optional<hx::agentx::Background>& background) {
  // In the background the message goes through the pipe to the waiting parent, which prints it;
  // this works only until Ready closes the pipe.
  auto fail = [&](const std::string& message) {
    if (background) {
      background->Failed("hxagentx: " + message);
    } else {
      std::cerr << "hxagentx: " << message << "\n";
    }
    return 1;
  };
  try {
    hx::agentx::StopSignal stop;
    std::string error;
    std::unique_ptr<hx::agentx::ExtensionHost> host = hx::agentx::ExtensionHost::Load(kExtension, &error);
    if (!host) return fail(error);
    if (!host->Init()) {
      return fail(std::string(kExtension) +
                  " refused to start (it says why on the debug output channel: syslog, "
                  "or stderr with HX_DEBUG=1)");
    }
    hx::agentx::AgentxBridge bridge(*host, settings);
    // Comes after the bridge's constructor, so a refused registration still makes the parent exit
    // 1. An absent master does not throw: the parent exits 0 and the bridge keeps trying.
    if (background) background->Ready();
    return bridge.Serve(stop.fd()) ? 0 : 1;
  } catch (const std::exception& e) {
    return fail(e.what());
  }
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{
      "Serves the Helixor boards' MIB (1.3.6.1.4.1.28807.4.1) and their traps to a Net-SNMP snmpd that runs as "
      "AgentX master, through the extension agent libhxagent.so."};
  hx::agentx::AgentxSettings settings;
  bool foreground = false;
  app.add_option("-x,--agentx-socket", settings.socket,
                 "the master's AgentX socket, as snmpd's agentXSocket names it (a path, or tcp:HOST:PORT); "
                 "default Net-SNMP's own (/var/agentx/master)");
  app.add_flag("-f,--foreground", foreground, "stay in the foreground and log to stderr (default: background, syslog)");
  app.add_option("--ping-interval", settings.pingInterval,
                 "seconds between checks that the master is there; when it is not, the connection is made again "
                 "at this pace")
      ->check(CLI::Range(1, 3600))
      ->capture_default_str();
  app.set_version_flag("--version", std::string("hxagentx ") + HX_VERSION_STRING);
  if (std::optional<int> status = hx::platform::ParseCommandLine(app, "hxagentx", argc, argv)) return *status;
  if (std::optional<std::string> bad = hx::platform::CheckSettings()) return hx::platform::UsageError("hxagentx", *bad);

  // In the background stderr leads to /dev/null once Ready has run, so the log has to go to
  // syslog.
  settings.logToStderr = foreground;
  std::optional<hx::agentx::Background> background;
  // The fork comes before the extension and the agent library start, because a child keeps only
  // the thread that called fork.
  if (!foreground) {
    try {
      // Moving the temporary leaves it with descriptor -1, so its destructor does not close the
      // pipe.
      background.emplace(hx::agentx::Background::Detach());
    } catch (const std::exception& e) {
      std::cerr << "hxagentx: " << e.what() << "\n";
      return 1;
    }
  }
  return Serve(settings, background);
}
