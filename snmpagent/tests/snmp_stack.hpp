#pragma once
// A private SNMP stack for end-to-end tests: snmptrapd and snmpd (as AgentX master)
// from Debian, on free loopback ports, with configurations, AgentX socket and state
// in a private folder, and hxagentx connected to that snmpd. The tools the tests
// call (snmpwalk and the like) see the same private settings.
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "scoped_env.hpp"
#include "test_daemon.hpp"

namespace hx::snmpagent::testing {

// A UDP port on 127.0.0.1 that nobody uses right now.
int FreeUdpPort();

// A program running in the background, its stdout and stderr in a log file.
class Process {
 public:
  Process(std::vector<std::string> argv, std::filesystem::path log);
  ~Process();  // Stop()
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  void Stop();  // SIGTERM, then waits for it
  bool running();
  // How it ended: its exit status, or 128 + the signal that ended it; -1 while it runs.
  int status() const { return status_; }
  std::string Log() const;

 private:
  void Ended(int waitStatus);

  std::filesystem::path log_;
  int pid_ = -1;
  int status_ = -1;
};

// A program run to its end.
struct Captured {
  int status = -1;
  std::string out;
  std::string err;
};
Captured Capture(const std::vector<std::string>& argv);

// Polls until condition() holds; false (after a generous deadline) when it never does.
bool WaitUntil(const std::function<bool()>& condition, std::chrono::seconds limit = std::chrono::seconds(30));

// The line snmptrapd writes for the SNMPv1 trap of a board event (trapsink):
// enterprise, generic 6, specific 1 (printed as ".1"), the board's text and the code.
std::string BoardTrapLine(const std::string& boardText, int code);

class SnmpStack {
 public:
  SnmpStack();  // starts snmptrapd, snmpd and hxagentx; throws when one does not come up
  ~SnmpStack();

  const std::filesystem::path& folder() const { return dir_.path(); }
  // "127.0.0.1:PORT" of snmpd.
  std::string agent() const;
  // Runs a Net-SNMP tool ("snmpwalk", ...) with these arguments.
  Captured Tool(const std::string& tool, const std::vector<std::string>& args) const;
  // The lines snmptrapd wrote so far: "TRAP1 ..." for SNMPv1 traps, "TRAP2 ..." for notifications.
  std::vector<std::string> TrapLines() const;
  // The SNMPv1 traps of board events among them (snmpd's own coldStart trap left out).
  std::vector<std::string> BoardTrapLines() const;
  // Waits until snmptrapd wrote exactly these SNMPv1 traps of board events, in this order.
  bool TrapsArrive(const std::vector<std::string>& lines) const;

  void StartSnmpd();
  void StopSnmpd();
  // One more hxagentx for this snmpd, logging to logName in the folder.
  std::unique_ptr<Process> LaunchHxagentx(const std::string& logName) const;
  // True once hxagentx's view answers through snmpd.
  bool ViewAnswers() const;
  // True while snmptrapd, snmpd and hxagentx all run.
  bool Running();
  std::string Logs() const;  // every daemon's log, for failure messages

 private:
  void StartSnmptrapd();
  void StartHxagentx();

  hx::testing::TempDir dir_;
  platform::testing::ScopedEnv persistentDir_;
  platform::testing::ScopedEnv configPath_;
  platform::testing::ScopedEnv mibs_;
  int agentPort_;
  int trapPort_;
  std::unique_ptr<Process> snmptrapd_;
  std::unique_ptr<Process> snmpd_;
  std::unique_ptr<Process> hxagentx_;
};

}  // namespace hx::snmpagent::testing
