#include "server.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "hx/devaccess/device.hpp"

namespace hx::driver {

using devaccess::DriverFamily;

Server::Server(const DaemonConfig& config, std::filesystem::path deviceDir)
    : boards_(config, events_), handler_(boards_), management_(boards_), deviceDir_(std::move(deviceDir)) {}

Server::~Server() {
  Cleanup();
  for (int fd : stopPipe_) {
    if (fd >= 0) ::close(fd);
  }
}

bool Server::Listen(Listener& listener, std::string* error) {
  const std::string path = listener.path.string();
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (path.size() >= sizeof addr.sun_path) {
    *error = "socket path too long: " + path;
    return false;
  }
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  // A socket file left by a daemon that is gone is replaced; one that answers is not.
  if (std::filesystem::exists(std::filesystem::symlink_status(listener.path))) {
    int probe = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const bool alive = probe >= 0 && ::connect(probe, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    if (probe >= 0) ::close(probe);
    if (alive) {
      *error = "another hxboardd already serves " + path;
      return false;
    }
    ::unlink(path.c_str());
  }
  listener.fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listener.fd < 0 || ::bind(listener.fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::chmod(path.c_str(), 0660) != 0 || ::listen(listener.fd, 128) != 0) {
    *error = "cannot create socket " + path + ": " + std::strerror(errno);
    return false;
  }
  return true;
}

bool Server::Start(std::string* error) {
  std::error_code ec;
  std::filesystem::create_directories(deviceDir_, ec);
  if (ec) {
    *error = "cannot create device folder " + deviceDir_.string() + ": " + ec.message();
    return false;
  }
  if (::access(deviceDir_.c_str(), W_OK | X_OK) != 0) {
    *error = "device folder " + deviceDir_.string() + " is not writable: " + std::strerror(errno);
    return false;
  }
  if (::pipe2(stopPipe_, O_CLOEXEC | O_NONBLOCK) != 0) {
    *error = std::string("cannot create stop pipe: ") + std::strerror(errno);
    return false;
  }
  for (auto family : {DriverFamily::Main, DriverFamily::Second}) {
    if (!boards_.Serves(family)) continue;
    const int boards = static_cast<int>(boards_.Boards(family).size());
    for (int instance = 0; instance <= std::min(boards, devaccess::kMaxInstances - 1); ++instance) {
      for (bool nt4 : {false, true}) {
        Listener listener;
        listener.family = family;
        listener.instance = instance;
        listener.path = deviceDir_ / std::string(devaccess::DeviceBaseName(devaccess::DeviceName(family, instance, nt4)));
        listeners_.push_back(listener);
      }
    }
  }
  Listener control;
  control.control = true;
  control.path = deviceDir_ / devaccess::wire::kControlSocketName;
  listeners_.push_back(control);
  for (auto& listener : listeners_) {
    if (!Listen(listener, error)) {
      Cleanup();
      return false;
    }
  }
  return true;
}

void Server::Stop() {
  const char byte = 1;
  if (stopPipe_[1] >= 0) {
    [[maybe_unused]] auto n = ::write(stopPipe_[1], &byte, 1);
  }
}

void Server::Run() {
  std::vector<pollfd> fds;
  for (const auto& l : listeners_) fds.push_back({l.fd, POLLIN, 0});
  fds.push_back({stopPipe_[0], POLLIN, 0});
  while (true) {
    if (::poll(fds.data(), fds.size(), -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (fds.back().revents) break;
    for (std::size_t i = 0; i < listeners_.size(); ++i) {
      if (!(fds[i].revents & POLLIN)) continue;
      int fd = ::accept4(listeners_[i].fd, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      std::lock_guard lock(mutex_);
      connections_.insert(fd);
      ++activeThreads_;
      std::thread(&Server::Serve, this, fd, listeners_[i]).detach();
    }
  }
  // Stop: no new connections, every wait ends, every connection is shut down.
  for (auto& l : listeners_) {
    ::close(l.fd);
    l.fd = -1;
  }
  events_.Shutdown();
  std::unique_lock lock(mutex_);
  stopping_ = true;
  for (int fd : connections_) ::shutdown(fd, SHUT_RDWR);
  idle_.wait(lock, [&] { return activeThreads_ == 0; });
  lock.unlock();
  Cleanup();
}

void Server::Cleanup() {
  for (auto& l : listeners_) {
    if (l.fd >= 0) {
      ::close(l.fd);
      l.fd = -1;
    }
    ::unlink(l.path.c_str());
  }
  listeners_.clear();
}

void Server::Serve(int fd, Listener listener) {
  wire::Bytes first;
  if (wire::ReceiveFrame(fd, first)) {
    if (listener.control) {
      ServeManagement(fd, std::move(first));
    } else {
      ServeDevice(fd, listener, std::move(first));
    }
  }
  std::lock_guard lock(mutex_);
  connections_.erase(fd);
  ::close(fd);
  if (--activeThreads_ == 0) idle_.notify_all();
}

void Server::ServeDevice(int fd, const Listener& listener, wire::Bytes first) {
  wire::Reader r(first);
  auto type = r.U32();
  std::shared_ptr<Session> session;
  bool primary = false;
  if (type && *type == wire::kMsgOpen) {
    auto version = r.U32();
    wire::Writer answer;
    if (!version || *version != wire::kProtocolVersion || !r.done()) {
      answer.U32(devaccess::kErrorInvalidParameter);
      answer.U32(0);
      answer.U64(0);
      wire::SendFrame(fd, answer.bytes());
      return;
    }
    session = events_.Open(listener.family, listener.instance);
    answer.U32(session ? 0 : devaccess::kErrorDeviceGone);
    answer.U32(session ? session->id : 0);
    answer.U64(session ? session->token : 0);
    if (!wire::SendFrame(fd, answer.bytes()) || !session) {
      if (session) events_.Close(session);
      return;
    }
    primary = true;
  } else if (type && *type == wire::kMsgAttach) {
    auto id = r.U32();
    auto token = r.U64();
    if (id && token && r.done()) session = events_.Find(*id, *token);
    const bool matches = session && session->family == listener.family && session->instance == listener.instance;
    wire::Writer answer;
    answer.U32(matches ? 0 : devaccess::kErrorInvalidHandle);
    if (!wire::SendFrame(fd, answer.bytes()) || !matches) return;
  } else {
    return;
  }

  wire::Bytes frame;
  while (wire::ReceiveFrame(fd, frame)) {
    // A request on a connection whose handle was closed ends that connection.
    if (!session->open) break;
    auto request = wire::DecodeControlRequest(frame);
    if (!request) break;
    auto reply = handler_.Handle(session, *request);
    if (!wire::SendFrame(fd, wire::EncodeControlReply(reply, *request))) break;
  }
  if (primary) events_.Close(session);
}

bool Server::Privileged(int fd) const {
  ucred peer{};
  socklen_t length = sizeof peer;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0) return false;
  return peer.uid == 0 || peer.uid == ::geteuid();
}

void Server::ServeManagement(int fd, wire::Bytes first) {
  wire::Reader r(first);
  auto type = r.U32();
  auto argc = r.U32();
  if (!type || *type != wire::kMsgManage || !argc || *argc > 64) return;
  std::vector<std::string> args;
  for (std::uint32_t i = 0; i < *argc; ++i) {
    auto arg = r.Blob(64 * 1024);
    if (!arg) return;
    args.emplace_back(arg->begin(), arg->end());
  }
  if (!r.done()) return;
  auto send = [fd](int status, const std::string& text) {
    wire::Writer w;
    w.U32(static_cast<std::uint32_t>(status));
    w.Blob({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
    return wire::SendFrame(fd, w.bytes());
  };
  if (args.size() == 2 && args[0] == "wmi" && args[1] == "events") {
    // A subscription is a session of its own that forwards every event as a line.
    auto session = events_.Open(DriverFamily::Main, 0);
    if (!session || !send(0, "")) {
      if (session) events_.Close(session);
      return;
    }
    // The subscriber closing its end cancels the wait.
    std::thread watcher([this, fd, session] {
      char byte;
      while (::recv(fd, &byte, 1, 0) > 0) {
      }
      events_.Close(session);
    });
    // Injected wait failures do not end a subscription; its closing or the stop does.
    while (session->open) {
      std::uint32_t error = 0;
      auto event = events_.Wait(session, &error);
      if (!event) {
        if (error == devaccess::kErrorDeviceGone) break;
        continue;
      }
      if (!send(0, EventLine(boards_, *event))) break;
    }
    ::shutdown(fd, SHUT_RDWR);
    watcher.join();
    events_.Close(session);
    return;
  }
  auto reply = management_.Run(args, Privileged(fd));
  send(reply.status, reply.text);
}

}  // namespace hx::driver
