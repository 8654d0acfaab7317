#pragma once
// hxboardd's sockets: one listening Unix socket per device instance name (both the
// Windows 2000 and the NT 4.0 name sets) and the management socket, a thread per
// connection, sessions, and a clean stop.
#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "board_set.hpp"
#include "event_hub.hpp"
#include "management.hpp"
#include "hx/devaccess/wire_protocol.hpp"
#include "request_handler.hpp"

namespace hx::driver {

namespace wire = devaccess::wire;

class Server {
 public:
  Server(const DaemonConfig& config, std::filesystem::path deviceDir);
  ~Server();

  // Creates the sockets; false with *error saying exactly why.
  bool Start(std::string* error);
  // Serves until Stop() (or a signal that calls it) and then removes the sockets.
  void Run();
  // Safe from a signal handler.
  void Stop();

 private:
  struct Listener {
    int fd = -1;
    devaccess::DriverFamily family = devaccess::DriverFamily::Main;
    int instance = 0;
    bool control = false;
    std::filesystem::path path;
  };
  bool Listen(Listener& listener, std::string* error);
  void Serve(int fd, Listener listener);
  void ServeDevice(int fd, const Listener& listener, wire::Bytes first);
  void ServeManagement(int fd, wire::Bytes first);
  bool Privileged(int fd) const;
  void Cleanup();

  EventHub events_;
  BoardSet boards_;
  RequestHandler handler_;
  Management management_;
  std::filesystem::path deviceDir_;
  std::vector<Listener> listeners_;
  int stopPipe_[2] = {-1, -1};

  std::mutex mutex_;
  std::condition_variable idle_;
  std::set<int> connections_;
  int activeThreads_ = 0;
  bool stopping_ = false;
};

}  // namespace hx::driver
