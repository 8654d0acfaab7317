#include "hx/devaccess/transport.hpp"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "hx/devaccess/device.hpp"

namespace hx::devaccess {

namespace {

int ConnectUnix(const std::filesystem::path& path) { return wire::ConnectUnixSocket(path.string()); }

}  // namespace

std::shared_ptr<DeviceConnection> DeviceConnection::Open(const std::filesystem::path& socket, std::uint32_t* error) {
  int fd = ConnectUnix(socket);
  if (fd < 0) {
    *error = (errno == EACCES) ? kErrorAccessDenied : kErrorFileNotFound;
    return nullptr;
  }
  wire::Writer hello;
  hello.U32(wire::kMsgOpen);
  hello.U32(wire::kProtocolVersion);
  wire::Bytes answer;
  if (!wire::SendFrame(fd, hello.bytes()) || !wire::ReceiveFrame(fd, answer)) {
    ::close(fd);
    *error = kErrorFileNotFound;
    return nullptr;
  }
  wire::Reader r(answer);
  auto status = r.U32();
  auto session = r.U32();
  auto token = r.U64();
  if (!status || !session || !token || *status != 0) {
    ::close(fd);
    *error = status ? *status : kErrorFileNotFound;
    return nullptr;
  }
  std::shared_ptr<DeviceConnection> connection(new DeviceConnection);
  connection->socket_ = socket;
  connection->session_ = *session;
  connection->token_ = *token;
  connection->primary_ = fd;
  connection->idle_.push_back(fd);
  return connection;
}

DeviceConnection::~DeviceConnection() { Close(); }

void DeviceConnection::Close() {
  std::lock_guard lock(mutex_);
  if (closed_) return;
  closed_ = true;
  // Shutting down wakes threads still blocked on a busy connection; they close it.
  for (int fd : busy_) ::shutdown(fd, SHUT_RDWR);
  for (int fd : idle_) ::close(fd);
  idle_.clear();
  primary_ = -1;
}

int DeviceConnection::Acquire() {
  {
    std::lock_guard lock(mutex_);
    if (closed_) return -1;
    if (!idle_.empty()) {
      int fd = idle_.back();
      idle_.pop_back();
      busy_.push_back(fd);
      return fd;
    }
  }
  int fd = ConnectUnix(socket_);
  if (fd < 0) return -1;
  wire::Writer attach;
  attach.U32(wire::kMsgAttach);
  attach.U32(session_);
  attach.U64(token_);
  wire::Bytes answer;
  if (!wire::SendFrame(fd, attach.bytes()) || !wire::ReceiveFrame(fd, answer)) {
    ::close(fd);
    return -1;
  }
  wire::Reader r(answer);
  auto status = r.U32();
  if (!status || *status != 0) {
    ::close(fd);
    return -1;
  }
  std::lock_guard lock(mutex_);
  if (closed_) {
    ::close(fd);
    return -1;
  }
  busy_.push_back(fd);
  return fd;
}

void DeviceConnection::Release(int fd) {
  std::lock_guard lock(mutex_);
  busy_.erase(std::find(busy_.begin(), busy_.end(), fd));
  if (closed_) {
    ::close(fd);
  } else {
    idle_.push_back(fd);
  }
}

void DeviceConnection::Discard(int fd) {
  std::lock_guard lock(mutex_);
  busy_.erase(std::find(busy_.begin(), busy_.end(), fd));
  ::close(fd);
}

std::optional<wire::ControlReply> DeviceConnection::Call(const wire::ControlRequest& request) {
  int fd = Acquire();
  if (fd < 0) return std::nullopt;
  wire::Bytes answer;
  if (!wire::SendFrame(fd, wire::EncodeControlRequest(request)) || !wire::ReceiveFrame(fd, answer)) {
    Discard(fd);
    return std::nullopt;
  }
  auto reply = wire::DecodeControlReply(answer);
  if (!reply) {
    Discard(fd);
    return std::nullopt;
  }
  Release(fd);
  return reply;
}

}  // namespace hx::devaccess
