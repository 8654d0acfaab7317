/*
 * Runs real SNMP daemons as child processes in one private folder and gives tests a way to query
 * them. SnmpStack picks its ports, writes the configurations, then starts snmptrapd, snmpd and
 * hxagentx in turn, polling with WaitUntil until each gives a sign of life. Process holds a
 * background daemon, while Capture runs a tool to its end and collects its output. Daemons and
 * tests meet through files in that folder: the AgentX socket, the logs, and the trap log that the
 * trap checks read afresh each time.
 */
#include "snmp_stack.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace hx::snmpagent::testing {

namespace fs = std::filesystem;

namespace {

// The pointers refer into argv's own strings, so argv must outlive the result and stay unchanged.
// The closing null marks the end of the list for execv.
std::vector<char*> ArgvOf(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  return args;
}

// A file that cannot be opened reads as empty text, so callers may poll a log before its daemon
// has created it.
std::string ReadFile(const fs::path& path) {
  std::ifstream in(path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void WriteFile(const fs::path& path, const std::string& text) { std::ofstream(path) << text; }

}  // namespace

// The address keeps port 0, which lets the kernel choose; getsockname then tells which one it
// took. The socket is closed before the return, so the caller gets a number and not a reservation.
int FreeUdpPort() {
  const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    if (fd >= 0) ::close(fd);
    throw std::runtime_error("no free UDP port");
  }
  ::close(fd);
  return ntohs(address.sin_port);
}

// The child never returns from here: it becomes the program or leaves through _exit, which runs
// none of the parent's exit handlers. A program that cannot be executed therefore shows up as
// status 127, not as an exception.
Process::Process(std::vector<std::string> argv, fs::path log) : log_(std::move(log)) {
  pid_ = ::fork();
  if (pid_ == 0) {
    // Appending keeps the earlier output when a daemon is started again on the same log, as
    // StartSnmpd does.
    const int out = ::open(log_.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    const int null = ::open("/dev/null", O_RDONLY);
    if (out >= 0) {
      ::dup2(out, 1);
      ::dup2(out, 2);
    }
    if (null >= 0) ::dup2(null, 0);
    auto args = ArgvOf(argv);
    ::execv(args[0], args.data());
    ::_exit(127);
  }
  if (pid_ < 0) throw std::runtime_error("cannot start " + argv[0]);
}

Process::~Process() { Stop(); }

// Does nothing once the end is recorded, so the destructor may follow an explicit call. The guard
// also keeps -1 from kill, which would signal every process it may. The wait has no time limit.
void Process::Stop() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  int status = 0;
  ::waitpid(pid_, &status, 0);
  Ended(status);
}

// Asks without blocking, and collects the child if it has ended. status() therefore changes only
// after a call to this or to Stop().
bool Process::running() {
  if (pid_ <= 0) return false;
  int status = 0;
  if (::waitpid(pid_, &status, WNOHANG) == pid_) Ended(status);
  return pid_ > 0;
}

// Forgets the pid, since the system may reuse it once the child is collected. A child ended by
// SIGTERM (15) gets status 143.
void Process::Ended(int waitStatus) {
  pid_ = -1;
  status_ = WIFEXITED(waitStatus) ? WEXITSTATUS(waitStatus) : 128 + WTERMSIG(waitStatus);
}

std::string Process::Log() const { return ReadFile(log_); }

// Reads both pipes as data comes; draining one first could block forever once the child fills the
// other. Status stays -1 when the pipes cannot be made.
Captured Capture(const std::vector<std::string>& argv) {
  int out[2], err[2];
  if (::pipe(out) != 0 || ::pipe(err) != 0) return {};
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(out[1], 1);
    ::dup2(err[1], 2);
    for (int fd : {out[0], out[1], err[0], err[1]}) ::close(fd);
    const int null = ::open("/dev/null", O_RDONLY);
    if (null >= 0) ::dup2(null, 0);
    auto args = ArgvOf(argv);
    ::execv(args[0], args.data());
    ::_exit(127);
  }
  ::close(out[1]);
  ::close(err[1]);
  Captured result;
  pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  std::string* sinks[2] = {&result.out, &result.err};
  // Pipes not yet at their end. The parent closed its own write ends above, because a read would
  // never report the end while it held one.
  int open = 2;
  while (open > 0 && ::poll(fds, 2, -1) > 0) {
    for (int i = 0; i < 2; ++i) {
      // A pipe whose writer is gone may report POLLHUP without POLLIN; skipping it would keep the
      // loop spinning.
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP))) continue;
      char buffer[4096];
      const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        sinks[i]->append(buffer, static_cast<std::size_t>(n));
      } else {
        ::close(fds[i].fd);
        // poll ignores negative descriptors, so the other pipe can still be awaited.
        fds[i].fd = -1;
        --open;
      }
    }
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

// Tests the condition before the first sleep, so it runs at least once. The limit is looked at
// only between tests, so a slow condition can overrun it.
bool WaitUntil(const std::function<bool()>& condition, std::chrono::seconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

// dir_ is declared before the settings that use its path, so it must stay first in the class. The
// daemons and tools inherit the environment set here.
SnmpStack::SnmpStack()
    : persistentDir_("SNMP_PERSISTENT_DIR", (dir_.path() / "state").string()),
      configPath_("SNMPCONFPATH", (dir_.path() / "conf").string()),
      mibs_("MIBS", ""),  // the tools load no MIB unless a test asks for one
      agentPort_(FreeUdpPort()),
      trapPort_(FreeUdpPort()) {
  fs::create_directories(dir_.path() / "state");
  fs::create_directories(dir_.path() / "conf");
  // Both sinks name the same port, so snmptrapd gets each trap from snmpd as SNMPv1 and as SNMPv2.
  const std::string sink = "127.0.0.1:" + std::to_string(trapPort_);
  WriteFile(dir_.path() / "snmptrapd.conf",
            "disableAuthorization yes\n"
            "format1 TRAP1 %N %w %q\t%v\\n\n"
            "format2 TRAP2\t%v\\n\n");
  // The test's own communities, for loopback only. The override gives the walk a
  // subtree after the boards' view to continue into.
  WriteFile(dir_.path() / "snmpd.conf",
            "master agentx\n"
            "agentXSocket " +
                (dir_.path() / "agentx").string() +
                "\n"
                "agentXPerms 0600 0700\n"
                "rocommunity public 127.0.0.1\n"
                "rwcommunity private 127.0.0.1\n"
                "trapsink " +
                sink +
                " public\n"
                "trap2sink " +
                sink +
                " public\n"
                "override .1.3.6.1.4.1.28807.5.0 integer 42\n");
  // snmptrapd comes first so that it hears snmpd's first trap, and snmpd precedes hxagentx because
  // it provides the AgentX socket.
  StartSnmptrapd();
  StartSnmpd();
  StartHxagentx();
}

SnmpStack::~SnmpStack() {
  hxagentx_.reset();
  snmpd_.reset();
  snmptrapd_.reset();
}

std::string SnmpStack::agent() const { return "127.0.0.1:" + std::to_string(agentPort_); }

Captured SnmpStack::Tool(const std::string& tool, const std::vector<std::string>& args) const {
  std::vector<std::string> argv = {"/usr/bin/" + tool};
  argv.insert(argv.end(), args.begin(), args.end());
  return Capture(argv);
}

std::vector<std::string> SnmpStack::TrapLines() const {
  std::vector<std::string> lines;
  std::istringstream log(ReadFile(dir_.path() / "traps.log"));
  for (std::string line; std::getline(log, line);) {
    if (line.rfind("TRAP", 0) == 0) lines.push_back(line);
  }
  return lines;
}

// Must match format1 in snmptrapd.conf and the numeric output of -On: a tab before the bindings
// and between them. For "slot 4" and code 2 the line ends in INTEGER: 2.
std::string BoardTrapLine(const std::string& boardText, int code) {
  return "TRAP1 .1.3.6.1.4.1.28807.4.2 6 .1\t.1.3.6.1.4.1.28807.4.2.1 = STRING: \"" + boardText +
         "\"\t.1.3.6.1.4.1.28807.4.2.2 = INTEGER: " + std::to_string(code);
}

std::vector<std::string> SnmpStack::BoardTrapLines() const {
  std::vector<std::string> lines;
  for (const auto& line : TrapLines()) {
    // The space after the enterprise ends it; without it, a longer one such as 28807.4.20 would
    // match too.
    if (line.rfind("TRAP1 .1.3.6.1.4.1.28807.4.2 ", 0) == 0) lines.push_back(line);
  }
  return lines;
}

// Compares the whole log since the stack started, so callers pass all traps so far, not just the
// new ones. A surplus trap makes the wait run to its limit.
bool SnmpStack::TrapsArrive(const std::vector<std::string>& lines) const {
  return WaitUntil([&] { return BoardTrapLines() == lines; });
}

// With -f the daemon does not fork away, so Process holds the right pid. -C leaves out the
// machine's own configuration.
void SnmpStack::StartSnmptrapd() {
  const fs::path log = dir_.path() / "traps.log";
  snmptrapd_ = std::make_unique<Process>(
      std::vector<std::string>{"/usr/sbin/snmptrapd", "-f", "-C", "-c", (dir_.path() / "snmptrapd.conf").string(),
                               "-On", "-Lf", log.string(), "-p", (dir_.path() / "snmptrapd.pid").string(),
                               "udp:127.0.0.1:" + std::to_string(trapPort_)},
      dir_.path() / "snmptrapd.out");
  // It logs its version once it listens.
  if (!WaitUntil([&] { return ReadFile(log).find("NET-SNMP version") != std::string::npos; })) {
    throw std::runtime_error("snmptrapd did not start: " + snmptrapd_->Log());
  }
}

// Stop a running snmpd first: the new one is launched before the old Process is released, and both
// use the same port.
void SnmpStack::StartSnmpd() {
  snmpd_ = std::make_unique<Process>(
      // No SMUX: it would listen on the machine's port 199.
      std::vector<std::string>{"/usr/sbin/snmpd", "-f", "-I", "-smux", "-C", "-c",
                               (dir_.path() / "snmpd.conf").string(), "-Lf", (dir_.path() / "snmpd.log").string(), "-p",
                               (dir_.path() / "snmpd.pid").string(), agent()},
      dir_.path() / "snmpd.out");
  // Each attempt is one request of one second (-r 0, -t 1), leaving the retries to WaitUntil.
  const bool answers = WaitUntil([&] {
    return Tool("snmpget", {"-v2c", "-c", "public", "-On", "-r", "0", "-t", "1", agent(), ".1.3.6.1.2.1.1.3.0"})
               .status == 0;
  });
  if (!answers) throw std::runtime_error("snmpd did not start: " + Logs());
}

void SnmpStack::StopSnmpd() { snmpd_.reset(); }

std::unique_ptr<Process> SnmpStack::LaunchHxagentx(const std::string& logName) const {
  return std::make_unique<Process>(
      std::vector<std::string>{hx::testing::ProgramPath("hxagentx").string(), "--foreground", "--agentx-socket",
                               (dir_.path() / "agentx").string(), "--ping-interval", "1"},
      dir_.path() / logName);
}

void SnmpStack::StartHxagentx() {
  hxagentx_ = LaunchHxagentx("hxagentx.log");
  if (!WaitUntil([&] { return ViewAnswers(); })) throw std::runtime_error("hxagentx did not register: " + Logs());
}

// Exit status 0 is not enough: over v2c a missing object comes back as a value, not as an error,
// so the answer must also hold an INTEGER.
bool SnmpStack::ViewAnswers() const {
  const Captured get =
      Tool("snmpget", {"-v2c", "-c", "public", "-On", "-r", "0", "-t", "1", agent(), ".1.3.6.1.4.1.28807.4.1.1"});
  return get.status == 0 && get.out.find("INTEGER") != std::string::npos;
}

// A daemon that was stopped has a null pointer and counts as not running.
bool SnmpStack::Running() {
  for (Process* process : {snmptrapd_.get(), snmpd_.get(), hxagentx_.get()}) {
    if (process == nullptr || !process->running()) return false;
  }
  return true;
}

std::string SnmpStack::Logs() const {
  std::string text;
  for (const char* name : {"snmpd.log", "snmpd.out", "hxagentx.log", "snmptrapd.out", "traps.log"}) {
    text += std::string("--- ") + name + "\n" + ReadFile(dir_.path() / name);
  }
  return text;
}

}  // namespace hx::snmpagent::testing
