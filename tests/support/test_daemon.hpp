#pragma once
// Test support: a private hxboardd on a private device folder, and a private registry.
// Both set the process environment (HX_DEVICE_DIR and HX_SYSTEM_DIR, HX_REGISTRY_DIR) for their lifetime
// so that the code under test finds them, and remove their folders at the end.
#include <filesystem>
#include <string>
#include <vector>

namespace hx::testing {

// The build tree's folders (from HX_BUILD_DIR, set by CTest).
std::filesystem::path BuildDir();
std::filesystem::path ProgramPath(const std::string& name);  // BuildDir()/bin/name

// A fresh temporary folder, removed on destruction.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Runs a program, returns its exit status and what it printed (stdout and stderr).
struct RunResult {
  int status = -1;
  std::string output;
};
RunResult Run(const std::vector<std::string>& argv);

class TestDaemon {
 public:
  // An empty configuration starts the daemon's default boards (two main-family
  // boards: an HX600 at bus 2 dev 11, an HX610 in slot 4).
  explicit TestDaemon(const std::string& configToml = {}, bool start = true);
  ~TestDaemon();  // stops the daemon, restores HX_DEVICE_DIR
  TestDaemon(const TestDaemon&) = delete;
  TestDaemon& operator=(const TestDaemon&) = delete;

  // Settings for the next Start(): the daemon's descriptor limit, and the group it
  // runs as (the group its sockets belong to).
  void SetFileLimit(unsigned long limit) { fileLimit_ = limit; }
  void SetGroup(unsigned group) { group_ = static_cast<long>(group); }
  // The boards of the next Start() (empty: the default boards), so that a driver can
  // come back on the same folder with other boards.
  void SetConfig(const std::string& configToml);

  void Start();  // waits until the device sockets are there
  void Stop();   // SIGTERM (a paused daemon is resumed to take it), waits for the exit
  void Kill();   // SIGKILL: the daemon goes away without cleaning up
  // SIGSTOP, returning once every thread of the daemon has stopped (a worker that
  // spins would otherwise still answer for a moment); Resume() sends SIGCONT.
  void Pause();
  void Resume();
  bool running() const { return pid_ > 0; }
  int pid() const { return pid_; }
  const std::filesystem::path& deviceDir() const { return dir_.path(); }

  // Runs hxboardctl against this daemon.
  RunResult Ctl(const std::vector<std::string>& args) const;
  // Runs a management command directly (e.g. {"inject", "1", "refuse"}); throws
  // when the daemon refuses it.
  void Command(const std::vector<std::string>& args) const;
  // The ten counters of `hxboardctl stats` for board "FAMILY:N" or the totals ("total").
  std::vector<unsigned long> Stats(const std::string& board = "total") const;
  // One figure of `hxboardctl status` ("event_waits", "sessions", ...); throws when
  // the daemon does not answer or has no such figure.
  unsigned long Status(const std::string& figure) const;
  // Waits until `count` event waits are pending in the daemon (a client's waiter
  // found it); false when that does not happen within a generous deadline.
  bool AwaitEventWaits(unsigned long count = 1) const;

 private:
  TempDir dir_;
  std::filesystem::path config_;
  std::string previousDeviceDir_;
  bool hadDeviceDir_ = false;
  std::string previousSystemDir_;
  bool hadSystemDir_ = false;
  int pid_ = -1;
  unsigned long fileLimit_ = 0;
  long group_ = -1;
};

// A private registry folder (HX_REGISTRY_DIR) for the object's lifetime.
class TestRegistry {
 public:
  TestRegistry();
  ~TestRegistry();
  const std::filesystem::path& path() const { return dir_.path(); }

 private:
  TempDir dir_;
  std::string previous_;
  bool had_ = false;
};

}  // namespace hx::testing
