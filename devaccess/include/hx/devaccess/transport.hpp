#pragma once
// Client side of the transport: one open device instance (a driver session) and the
// pool of connections its threads send their requests on.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "hx/devaccess/wire_protocol.hpp"

namespace hx::devaccess {

class DeviceConnection {
 public:
  // Connects to the socket and opens a session; empty with *error set on failure.
  static std::shared_ptr<DeviceConnection> Open(const std::filesystem::path& socket, std::uint32_t* error);
  ~DeviceConnection();
  DeviceConnection(const DeviceConnection&) = delete;
  DeviceConnection& operator=(const DeviceConnection&) = delete;

  std::uint32_t session() const { return session_; }
  // Sends one request and waits for its reply on a connection of its own; empty when
  // the driver cannot be reached (the caller reports kErrorDeviceGone).
  std::optional<wire::ControlReply> Call(const wire::ControlRequest& request);
  // Ends the session: closes every connection, which also ends pending waits.
  void Close();

 private:
  DeviceConnection() = default;
  int Acquire();           // an idle connection, or a new one attached to the session
  void Release(int fd);    // back to the pool
  void Discard(int fd);

  std::filesystem::path socket_;
  std::uint32_t session_ = 0;
  std::uint64_t token_ = 0;
  std::mutex mutex_;
  int primary_ = -1;
  bool closed_ = false;
  std::vector<int> idle_;
  std::vector<int> busy_;
};

}  // namespace hx::devaccess
