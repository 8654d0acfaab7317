#pragma once
// hxagentx's Net-SNMP side: an AgentX sub-agent that registers the extension agent's
// view with the master snmpd, answers the master's Get, GetNext, GetBulk and Set
// requests through the extension, and forwards its traps as notifications.
#include <string>

#include "extension_host.hpp"

namespace hx::agentx {

struct AgentxSettings {
  std::string socket;     // the master's AgentX socket; empty for Net-SNMP's default
  int pingInterval = 15;  // seconds between checks of the master, and between reconnection attempts
  bool logToStderr = true;  // else syslog
};

class AgentxBridge {
 public:
  // Starts Net-SNMP's agent library as a sub-agent and registers the view; the
  // connection to the master is made now and, when it fails or drops, again every
  // ping interval. Throws std::runtime_error when the library does not start.
  AgentxBridge(ExtensionHost& host, const AgentxSettings& settings);
  ~AgentxBridge();  // unregisters and shuts the library down
  AgentxBridge(const AgentxBridge&) = delete;
  AgentxBridge& operator=(const AgentxBridge&) = delete;

  // Serves until stopFd becomes readable.
  void Serve(int stopFd);

  // Called by Net-SNMP.
  struct Callbacks;

 private:
  void ForwardTraps();

  ExtensionHost& host_;
  void* registration_ = nullptr;  // netsnmp_handler_registration
  bool stop_ = false;
};

}  // namespace hx::agentx
