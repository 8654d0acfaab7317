#include "http_server.hpp"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <utility>

#include "error_text.hpp"

namespace hx::hxperf {

using perf::Fail;

namespace {

constexpr std::size_t kMaxRequestHead = 8 * 1024;
constexpr int kReceiveTimeoutSeconds = 5;

std::string_view Reason(int status) {
  switch (status) {
    case 200: return "OK";
    case 400: return "Bad Request";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    default: return "Error";
  }
}

void SendAll(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t sent = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return;
    data.remove_prefix(static_cast<std::size_t>(sent));
  }
}

void Respond(int fd, const HttpResponse& response, bool withBody, std::string_view extraHeaders = {}) {
  std::string head = "HTTP/1.1 " + std::to_string(response.status) + " " + std::string(Reason(response.status)) +
                     "\r\nContent-Type: " + response.contentType +
                     "\r\nContent-Length: " + std::to_string(response.body.size()) + "\r\nConnection: close\r\n" +
                     std::string(extraHeaders) + "\r\n";
  SendAll(fd, head);
  if (withBody) SendAll(fd, response.body);
}

// The request head, up to the blank line; empty when the client sent too much,
// too little or nothing in time.
std::optional<std::string> ReadHead(int fd, bool* tooLarge) {
  std::string head;
  char buffer[2048];
  while (head.find("\r\n\r\n") == std::string::npos) {
    if (head.size() > kMaxRequestHead) {
      *tooLarge = true;
      return std::nullopt;
    }
    const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return std::nullopt;
    head.append(buffer, static_cast<std::size_t>(got));
  }
  return head;
}

}  // namespace

std::optional<ListenAddress> ParseListenAddress(std::string_view text, std::string* error) {
  ListenAddress address;
  std::string_view port;
  if (!text.empty() && text.front() == '[') {
    const auto close = text.find("]:");
    if (close == std::string_view::npos) {
      Fail(error, "\"" + std::string(text) + "\" is not [IPV6]:PORT");
      return std::nullopt;
    }
    address.host = text.substr(1, close - 1);
    port = text.substr(close + 2);
  } else {
    const auto colon = text.rfind(':');
    if (colon == std::string_view::npos || text.find(':') != colon) {
      Fail(error, "\"" + std::string(text) + "\" is not HOST:PORT");
      return std::nullopt;
    }
    address.host = text.substr(0, colon);
    port = text.substr(colon + 1);
  }
  const auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), address.port);
  if (address.host.empty() || port.empty() || ec != std::errc() || end != port.data() + port.size()) {
    Fail(error, "\"" + std::string(text) + "\" does not give a host and a port from 0 to 65535");
    return std::nullopt;
  }
  return address;
}

std::optional<HttpServer> HttpServer::Listen(const ListenAddress& address, std::string* error) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
  addrinfo* found = nullptr;
  const std::string port = std::to_string(address.port);
  if (const int rc = ::getaddrinfo(address.host.c_str(), port.c_str(), &hints, &found); rc != 0) {
    Fail(error, "cannot resolve " + address.host + ": " + ::gai_strerror(rc));
    return std::nullopt;
  }
  std::string why = "no address";
  for (addrinfo* candidate = found; candidate != nullptr; candidate = candidate->ai_next) {
    const int fd = ::socket(candidate->ai_family, candidate->ai_socktype | SOCK_CLOEXEC, candidate->ai_protocol);
    if (fd < 0) continue;
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (::bind(fd, candidate->ai_addr, candidate->ai_addrlen) == 0 && ::listen(fd, 16) == 0) {
      ::freeaddrinfo(found);
      return HttpServer(fd);
    }
    why = std::strerror(errno);
    ::close(fd);
  }
  ::freeaddrinfo(found);
  Fail(error, "cannot listen on " + address.host + ":" + port + ": " + why);
  return std::nullopt;
}

HttpServer::HttpServer(HttpServer&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

HttpServer::~HttpServer() {
  if (fd_ >= 0) ::close(fd_);
}

std::string HttpServer::boundAddress() const {
  sockaddr_storage storage{};
  socklen_t length = sizeof storage;
  if (::getsockname(fd_, reinterpret_cast<sockaddr*>(&storage), &length) != 0) return "?";
  char host[INET6_ADDRSTRLEN] = {};
  if (storage.ss_family == AF_INET6) {
    const auto* in6 = reinterpret_cast<const sockaddr_in6*>(&storage);
    ::inet_ntop(AF_INET6, &in6->sin6_addr, host, sizeof host);
    return "[" + std::string(host) + "]:" + std::to_string(ntohs(in6->sin6_port));
  }
  const auto* in4 = reinterpret_cast<const sockaddr_in*>(&storage);
  ::inet_ntop(AF_INET, &in4->sin_addr, host, sizeof host);
  return std::string(host) + ":" + std::to_string(ntohs(in4->sin_port));
}

void HttpServer::Serve(const Handler& handler, int stopFd) {
  for (;;) {
    pollfd watch[2] = {{fd_, POLLIN, 0}, {stopFd, POLLIN, 0}};
    if (::poll(watch, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (watch[1].revents != 0) return;
    if ((watch[0].revents & POLLIN) == 0) continue;
    const int connection = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (connection < 0) continue;
    const timeval timeout{kReceiveTimeoutSeconds, 0};
    ::setsockopt(connection, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    ::setsockopt(connection, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
    Answer(connection, handler);
    ::close(connection);
  }
}

void HttpServer::Answer(int connection, const Handler& handler) {
  bool tooLarge = false;
  const auto head = ReadHead(connection, &tooLarge);
  if (!head) {
    if (tooLarge) Respond(connection, {431, "text/plain; charset=utf-8", "request head too large\n"}, true);
    return;
  }
  // "METHOD TARGET HTTP/x.y"
  const std::string_view requestLine = std::string_view(*head).substr(0, head->find("\r\n"));
  const auto firstSpace = requestLine.find(' ');
  const auto secondSpace = requestLine.find(' ', firstSpace + 1);
  if (firstSpace == std::string_view::npos || secondSpace == std::string_view::npos ||
      requestLine.substr(secondSpace + 1).rfind("HTTP/", 0) != 0) {
    Respond(connection, {400, "text/plain; charset=utf-8", "malformed request\n"}, true);
    return;
  }
  const std::string_view method = requestLine.substr(0, firstSpace);
  std::string_view target = requestLine.substr(firstSpace + 1, secondSpace - firstSpace - 1);
  target = target.substr(0, target.find('?'));
  const bool headOnly = method == "HEAD";
  if (method != "GET" && !headOnly) {
    Respond(connection, {405, "text/plain; charset=utf-8", "only GET and HEAD are served\n"}, true,
            "Allow: GET, HEAD\r\n");
    return;
  }
  Respond(connection, handler(target), !headOnly);
}

}  // namespace hx::hxperf
