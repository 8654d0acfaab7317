// hxboardd: the emulated Helixor board driver.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cstdio>
#include <iostream>

#include "config.hpp"
#include "folder_lock.hpp"
#include "hx/devaccess/driver_file.hpp"
#include "hx/platform/command_line.hpp"
#include "hx/platform/paths.hpp"
#include "server.hpp"

namespace {

// A signal handler gets no context argument, so it finds the server here. The pointer is set just
// before the handlers are installed and cleared once Run() has returned.
hx::driver::Server* gServer = nullptr;

// Runs in signal context, so everything Stop() does must be async-signal-safe. A signal that comes
// after the pointer is cleared does nothing.
void OnSignal(int) {
  if (gServer) gServer->Stop();
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"hxboardd - emulates Helixor security-processor boards behind the driver's device interface"};
  std::string configFile;
  std::string deviceDir = hx::platform::DeviceDir().string();
  std::string systemDir = hx::platform::SystemDir().string();
  bool foreground = false;
  app.add_option("--config", configFile,
                 "TOML file describing the boards (default: an HX600 at bus 2 dev 11 and an HX610 in slot 4)");
  app.add_option("--device-dir", deviceDir, "folder of the device sockets ($HX_DEVICE_DIR, default /run/helixor)");
  app.add_option("--system-dir", systemDir,
                 "folder the driver files are installed in ($HX_SYSTEM_DIR, default /usr/lib/helixor)");
  app.add_flag("--foreground", foreground, "stay in the foreground instead of detaching");
  if (std::optional<int> status = hx::platform::ParseCommandLine(app, "hxboardd", argc, argv)) return *status;

  std::string error;
  hx::driver::DaemonConfig config = hx::driver::DefaultConfig();
  if (!configFile.empty()) {
    auto loaded = hx::driver::LoadConfig(configFile, &error);
    if (!loaded) {
      std::cerr << "hxboardd: " << error << "\n";
      return 2;
    }
    config = *loaded;
  }

  // One daemon per device folder: nothing is touched before the folder's lock is ours.
  auto lock = hx::driver::FolderLock::Acquire(deviceDir, &error);
  if (!lock) {
    std::cerr << "hxboardd: " << error << "\n";
    return 1;
  }

  // The driver files carry the version that diagnostics read without asking the driver.
  for (bool nt4 : {false, true}) {
    const auto file = std::filesystem::path(systemDir) / "drivers" / (nt4 ? "hxd6nt4.sys" : "hxd6w2k.sys");
    if (!hx::devaccess::WriteDriverFile(file, config.driverVersion))
      std::cerr << "hxboardd: warning: cannot install driver file " << file.string() << "\n";
  }

  hx::driver::Server server(config, deviceDir);
  if (!server.Start(&error)) {
    std::cerr << "hxboardd: " << error << "\n";
    return 1;
  }

  if (!foreground) {
    const pid_t pid = ::fork();
    if (pid < 0) {
      std::perror("hxboardd: fork");
      return 1;
    }
    // The parent leaves without running destructors: the sockets and the lock belong
    // to the child now, and the lock file names it before the parent is gone.
    if (pid > 0) {
      lock->RecordHolder(pid);
      ::_exit(0);
    }
    ::setsid();
    lock->RecordHolder(::getpid());
    int null = ::open("/dev/null", O_RDWR);
    if (null >= 0) {
      ::dup2(null, 0);
      ::dup2(null, 1);
      ::dup2(null, 2);
      if (null > 2) ::close(null);
    }
  }

  gServer = &server;
  struct sigaction action {};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  ::sigaction(SIGTERM, &action, nullptr);
  ::sigaction(SIGINT, &action, nullptr);
  (void)::signal(SIGPIPE, SIG_IGN);  // cannot fail for SIGPIPE
  if (foreground) std::cerr << "hxboardd: serving " << config.boards.size() << " board(s) in " << deviceDir << "\n";
  server.Run();
  gServer = nullptr;
  return 0;
}
