#pragma once
// Why the AgentX master cannot be reached, in the system's words: Net-SNMP's agent
// library says only that it failed to connect.
#include <string>

namespace hx::agentx {

// Connects to the master's AgentX socket as snmpd's agentXSocket names it (a path,
// "unix:PATH" or "tcp:HOST:PORT"), waiting at most kProbeTimeout, and returns what
// went wrong ("No such file or directory", "Connection refused"); empty when the
// connection was made or the address is of another form.
std::string MasterUnreachableReason(const std::string& address);

}  // namespace hx::agentx
