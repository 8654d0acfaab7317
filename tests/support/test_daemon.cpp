/*
 * Runs the daemon as a child process on a temporary folder and drives it through signals and
 * management commands. The constructor points the environment at that folder and normally starts
 * the child; the settings for file limit, group and boards are read at the next start. pid_ ties
 * the process methods together: it is positive while there is a child to signal and reap, and -1
 * otherwise. The environment belongs to the whole process, so objects that set the same variable
 * must end in reverse order of their creation.
 */
#include "test_daemon.hpp"

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "hx/devaccess/management_client.hpp"
#include "hx/devaccess/wire_protocol.hpp"

namespace hx::testing {

namespace {

// Sets an environment variable for an object's lifetime.
void SetEnv(const char* name, const std::string& value, std::string& previous, bool& had) {
  // The old value is copied before setenv, which may invalidate the pointer. had keeps an unset
  // variable apart from one set to an empty string.
  const char* old = std::getenv(name);
  had = old != nullptr;
  if (had) previous = old;
  ::setenv(name, value.c_str(), 1);
}

void RestoreEnv(const char* name, const std::string& previous, bool had) {
  if (had) {
    ::setenv(name, previous.c_str(), 1);
  } else {
    ::unsetenv(name);
  }
}

}  // namespace

std::filesystem::path BuildDir() {
  const char* dir = std::getenv("HX_BUILD_DIR");
  // An empty variable counts as unset. The fallback strips two levels from the running program's
  // path: /b/bin/t gives /b.
  if (dir && *dir) return dir;
  // Run by hand from the build tree: <build>/bin/<test> or similar.
  return std::filesystem::canonical("/proc/self/exe").parent_path().parent_path();
}

std::filesystem::path ProgramPath(const std::string& name) { return BuildDir() / "bin" / name; }

TempDir::TempDir() {
  // mkdtemp replaces the X characters in place, so the string must be writable and holds the real
  // folder name afterwards.
  std::string pattern = (std::filesystem::temp_directory_path() / "hxtest-XXXXXX").string();
  if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  // With an error code remove_all reports failure without a filesystem exception, which must not
  // leave a destructor.
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

RunResult Run(const std::vector<std::string>& argv) {
  int pipeFds[2];
  // Without a pipe nothing is run, and the caller sees the default status of -1 with no output.
  if (::pipe(pipeFds) != 0) return {};
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(pipeFds[1], 1);
    ::dup2(pipeFds[1], 2);
    ::close(pipeFds[0]);
    ::close(pipeFds[1]);
    int null = ::open("/dev/null", O_RDONLY);
    if (null >= 0) ::dup2(null, 0);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execv(args[0], args.data());
    ::_exit(127);
  }
  ::close(pipeFds[1]);
  // The parent has closed its write end, or the read loop would never see the end of the output.
  // It reads before it waits, because a child that filled the pipe would block and never exit.
  RunResult result;
  char buffer[4096];
  ssize_t n;
  while ((n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0) result.output.append(buffer, static_cast<std::size_t>(n));
  ::close(pipeFds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  // A signal death is reported as shells do: SIGKILL, number 9, gives 137. A program that could
  // not be executed gives 127.
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

TestDaemon::TestDaemon(const std::string& configToml, bool start) {
  SetEnv("HX_DEVICE_DIR", dir_.path().string(), previousDeviceDir_, hadDeviceDir_);
  SetEnv("HX_SYSTEM_DIR", (dir_.path() / "system").string(), previousSystemDir_, hadSystemDir_);
  SetConfig(configToml);
  if (start) Start();
}

void TestDaemon::SetConfig(const std::string& configToml) {
  config_.clear();
  // Leaves config_ empty, which makes Start() omit --config.
  if (configToml.empty()) return;
  config_ = dir_.path() / "boards.toml";
  // The temporary stream is closed at the end of this statement, so the file is written out before
  // a later Start() uses it.
  std::ofstream(config_) << configToml;
}

TestDaemon::~TestDaemon() {
  // The child is gone before the environment is restored, and dir_ is removed only after this
  // body, as a member.
  Stop();
  RestoreEnv("HX_DEVICE_DIR", previousDeviceDir_, hadDeviceDir_);
  RestoreEnv("HX_SYSTEM_DIR", previousSystemDir_, hadSystemDir_);
}

void TestDaemon::Start() {
  if (pid_ > 0) return;
  const auto control = dir_.path() / devaccess::wire::kControlSocketName;
  std::vector<std::string> argv = {
      ProgramPath("hxboardd").string(), "--foreground", "--device-dir", dir_.path().string(), "--system-dir",
      (dir_.path() / "system").string()};
  if (!config_.empty()) {
    argv.push_back("--config");
    argv.push_back(config_.string());
  }
  pid_ = ::fork();
  if (pid_ == 0) {
    // 0 leaves the inherited limit. A failed setup step ends the child with 126, which the
    // parent's wait loop reports as an exit at start.
    if (fileLimit_ > 0) {
      rlimit limit{fileLimit_, fileLimit_};
      if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) ::_exit(126);
    }
    if (group_ >= 0) {
      const gid_t group = static_cast<gid_t>(group_);
      // The supplementary groups are replaced too, so the daemon keeps none of the test's other
      // groups. This needs the privilege to change groups.
      if (::setgroups(1, &group) != 0 || ::setgid(group) != 0) ::_exit(126);
    }
    // Standard error is left alone, so the daemon's messages there still reach the test's output.
    int null = ::open("/dev/null", O_RDWR);
    if (null >= 0) {
      ::dup2(null, 0);
      ::dup2(null, 1);
    }
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execv(args[0], args.data());
    ::_exit(127);
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < deadline) {
    // A socket file may be left by a daemon that was killed: wait for an answer.
    if (std::filesystem::exists(control) && devaccess::management::RunCommand({"list"}, dir_.path()).status == 0)
      return;
    int status = 0;
    // WNOHANG returns 0 while the child runs. Once it is reaped, pid_ must be cleared, or Stop()
    // would signal a process number that may have been reused.
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      throw std::runtime_error("hxboardd exited at start");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  throw std::runtime_error("hxboardd did not start within 20 s");
}

void TestDaemon::Stop() {
  // The guard matters beyond saving work: kill() with -1 would signal every process the test is
  // allowed to signal.
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  ::kill(pid_, SIGCONT);  // a paused daemon ends, too
  int status = 0;
  ::waitpid(pid_, &status, 0);
  pid_ = -1;
}

// The folder and anything the daemon left in it stay, so a later Start() can meet an old socket
// file.
void TestDaemon::Kill() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGKILL);
  int status = 0;
  ::waitpid(pid_, &status, 0);
  pid_ = -1;
}

void TestDaemon::Pause() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGSTOP);
  // SIGSTOP takes effect thread by thread, so each thread's state is read from /proc until all of
  // them show as stopped.
  const auto tasks = std::filesystem::path("/proc") / std::to_string(pid_) / "task";
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  auto allStopped = [&] {
    std::error_code error;
    for (const auto& task : std::filesystem::directory_iterator(tasks, error)) {
      std::ifstream in(task.path() / "stat");
      std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      // The state letter follows the name in parentheses, which may itself contain one. In "12 (a)
      // b) T" the last one is at index 8, and index 10 holds T.
      const auto close = text.rfind(')');
      if (close == std::string::npos || close + 2 >= text.size()) return false;
      const char state = text[close + 2];
      if (state != 'T' && state != 't') return false;
    }
    // If the task folder cannot be opened the loop has no entries, and error keeps that from
    // passing as stopped.
    return !error;
  };
  while (!allStopped() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

void TestDaemon::Resume() {
  if (pid_ > 0) ::kill(pid_, SIGCONT);
}

// Goes through the real command-line program in a process of its own; a failure comes back in the
// result and is not thrown.
RunResult TestDaemon::Ctl(const std::vector<std::string>& args) const {
  std::vector<std::string> argv = {ProgramPath("hxboardctl").string(), "--device-dir", dir_.path().string()};
  argv.insert(argv.end(), args.begin(), args.end());
  return Run(argv);
}

void TestDaemon::Command(const std::vector<std::string>& args) const {
  auto result = devaccess::management::RunCommand(args, dir_.path());
  if (result.status != 0) throw std::runtime_error("hxboardd refused a command: " + result.text);
}

// Names are read only to step over them, so callers rely on the order of the reply: "a 3" and "b
// 5" give {3, 5}. Reading ends at the first pair that does not parse.
std::vector<unsigned long> TestDaemon::Stats(const std::string& board) const {
  auto result = devaccess::management::RunCommand({"stats", board}, dir_.path());
  if (result.status != 0) throw std::runtime_error("stats failed: " + result.text);
  std::vector<unsigned long> values;
  std::istringstream lines(result.text);
  std::string name;
  unsigned long value;
  while (lines >> name >> value) values.push_back(value);
  return values;
}

unsigned long TestDaemon::Status(const std::string& figure) const {
  auto result = devaccess::management::RunCommand({"status"}, dir_.path());
  if (result.status != 0) throw std::runtime_error("status failed: " + result.text);
  std::istringstream lines(result.text);
  std::string name;
  unsigned long value;
  while (lines >> name >> value) {
    if (name == figure) return value;
  }
  throw std::runtime_error("status has no " + figure + ": " + result.text);
}

// Succeeds with count or more waits. An exception from Status() passes through to the caller.
bool TestDaemon::AwaitEventWaits(unsigned long count) const {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (Status("event_waits") < count) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

TestRegistry::TestRegistry() { SetEnv("HX_REGISTRY_DIR", dir_.path().string(), previous_, had_); }
// The variable is restored before dir_ is destroyed, so it does not name a folder already removed.
TestRegistry::~TestRegistry() { RestoreEnv("HX_REGISTRY_DIR", previous_, had_); }

}  // namespace hx::testing
