#pragma once
// hxagentx's Net-SNMP side: an AgentX sub-agent that registers the extension agent's
// view with the master snmpd, answers the master's Get, GetNext, GetBulk and Set
// requests through the extension, and forwards its traps as notifications; traps
// raised while the master is away wait for it in a TrapBacklog.
#include <string>

#include "extension_host.hpp"
#include "trap_backlog.hpp"

namespace hx::agentx {

struct AgentxSettings {
  std::string socket;       // the master's AgentX socket; empty for Net-SNMP's default
  int pingInterval = 15;    // seconds between checks of the master, and between reconnection attempts
  bool logToStderr = true;  // else syslog
};

class AgentxBridge {
 public:
  // Starts Net-SNMP's agent library as a sub-agent and registers the view; the
  // connection to the master is made now and, when it fails or drops, again every
  // ping interval. Throws std::runtime_error when the library does not start or the
  // master refuses the registration.
  AgentxBridge(ExtensionHost& host, const AgentxSettings& settings);
  // Shuts the library down, which closes the session with the master: the master
  // ends this session's registration then, and no other.
  ~AgentxBridge();
  AgentxBridge(const AgentxBridge&) = delete;
  AgentxBridge& operator=(const AgentxBridge&) = delete;

  // Serves until stopFd becomes readable (true), or until the master refuses the
  // registration when the sub-agent connects again (false, said in the log).
  bool Serve(int stopFd);

  // Called by Net-SNMP.
  struct Callbacks;

 private:
  // Takes the extension's traps into the backlog, and sends what waits there while
  // the master is connected.
  void ForwardTraps();
  void Send(const Trap& trap);
  // Unregisters the library callbacks and shuts the library down.
  void ShutDown();

  ExtensionHost& host_;
  TrapBacklog backlog_;
  bool connected_ = false;    // an AgentX session with the master is open
  bool trapsReady_ = false;   // the extension's trap event was set
  bool trapsWaited_ = false;  // traps have waited for the master since it was last there
  bool dropLogged_ = false;
  std::string refusal_;  // why the master refused the registration
  bool stop_ = false;
};

}  // namespace hx::agentx
