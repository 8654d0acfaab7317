/*
 * Binds a listening address first and serves on it later, in two steps, so that the caller can
 * report a failed bind or print the bound port before any request is answered. Listen hands over a
 * server that is already bound; Serve then blocks its caller while the pool's threads run the
 * handler and a watcher thread waits for the stop request.
 */
#include "http_server.hpp"

#include <httplib.h>
#include <poll.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <thread>
#include <utility>

#include "hx/platform/system_error_text.hpp"

#include "error_text.hpp"

namespace hx::hxperf {

using perf::Fail;

namespace {

// The endpoint takes no request bodies.
constexpr std::size_t kMaxRequestBody = 8 * 1024;
// How often the stop request is looked for while the server listens.
constexpr int kStopPollMs = 100;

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
    // For "[::1]:9798" close is 4: the host is the 3 characters from 1, "::1", and the port starts
    // at 6.
    address.host = text.substr(1, close - 1);
    port = text.substr(close + 2);
  } else {
    const auto colon = text.rfind(':');
    // The first and the last colon must be the same one. A bare "::1:80" is refused, as its port
    // cannot be told from the address.
    if (colon == std::string_view::npos || text.find(':') != colon) {
      Fail(error, "\"" + std::string(text) + "\" is not HOST:PORT");
      return std::nullopt;
    }
    address.host = text.substr(0, colon);
    port = text.substr(colon + 1);
  }
  const auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), address.port);
  // A port such as 65536 overflows the 16-bit number and sets ec; "80x" parses as 80 but leaves
  // end short of the text's end.
  if (address.host.empty() || port.empty() || ec != std::errc() || end != port.data() + port.size()) {
    Fail(error, "\"" + std::string(text) + "\" does not give a host and a port from 0 to 65535");
    return std::nullopt;
  }
  return address;
}

std::optional<HttpServer> HttpServer::Listen(const ListenAddress& address, std::string* error) {
  auto server = std::make_unique<httplib::Server>();
  // cpp-httplib takes the queue as a raw pointer and deletes it itself.
  server->new_task_queue = [] { return new httplib::ThreadPool(kThreads); };  // NOLINT(cppcoreguidelines-owning-memory)
  server->set_read_timeout(kTimeoutSeconds, 0);
  server->set_write_timeout(kTimeoutSeconds, 0);
  server->set_keep_alive_timeout(kTimeoutSeconds);
  server->set_payload_max_length(kMaxRequestBody);
  // Cleared so that an older error is not reported as the bind's. If the bind fails without
  // setting errno, EADDRNOTAVAIL stands in below.
  errno = 0;
  // Both ways end in the real port or -1; with port 0 it is the one the system chose, which
  // boundAddress then shows.
  const int port = address.port == 0 ? server->bind_to_any_port(address.host)
                                     : (server->bind_to_port(address.host, address.port) ? address.port : -1);
  if (port < 0) {
    Fail(error, "cannot listen on " + address.host + ":" + std::to_string(address.port) + ": " +
                    platform::SystemErrorText(errno != 0 ? errno : EADDRNOTAVAIL));
    return std::nullopt;
  }
  return HttpServer(std::move(server), address.host, port);
}

HttpServer::HttpServer(std::unique_ptr<httplib::Server> server, std::string host, int port)
    : server_(std::move(server)), host_(std::move(host)), port_(port) {}

// This and the destructor are defined here because the header only declares httplib::Server, and
// unique_ptr needs the complete type to delete it.
HttpServer::HttpServer(HttpServer&& other) noexcept = default;

HttpServer::~HttpServer() = default;

std::string HttpServer::boundAddress() const {
  const bool ipv6 = host_.find(':') != std::string::npos;
  return (ipv6 ? "[" + host_ + "]" : host_) + ":" + std::to_string(port_);
}

void HttpServer::Serve(const Handler& handler, int stopFd) {
  using httplib::Request;
  using httplib::Response;
  // Runs before the routes are looked up, so other methods are turned away whatever their path.
  server_->set_pre_routing_handler([](const Request& request, Response& response) {
    if (request.method == "GET" || request.method == "HEAD") return httplib::Server::HandlerResponse::Unhandled;
    response.status = 405;
    response.set_header("Allow", "GET, HEAD");
    response.set_content("only GET and HEAD are served\n", "text/plain; charset=utf-8");
    return httplib::Server::HandlerResponse::Handled;
  });
  // The pattern matches every path, which leaves the answer for an unknown one to the handler.
  server_->Get(".*", [&handler](const Request& request, Response& response) {
    const HttpResponse answer = handler(request.path);
    response.status = answer.status;
    response.set_content(answer.body, answer.contentType.c_str());
  });
  // A stop request ends the listening (asked again until it has: a request made before
  // the server listens is not lost); the pool then finishes its connections.
  std::atomic<bool> listening{true};
  std::thread watcher([this, stopFd, &listening] {
    pollfd watch{stopFd, POLLIN, 0};
    while (listening.load()) {
      if (::poll(&watch, 1, kStopPollMs) > 0) {
        server_->stop();
        // stopFd is not read here and so stays readable: poll would return at once each time, and
        // without the pause this loop would spin.
        std::this_thread::sleep_for(std::chrono::milliseconds(kStopPollMs));
      }
    }
  });
  server_->listen_after_bind();
  // Must come before the join. If listening ends without a stop request, the watcher sees this
  // after its current poll, within about 100 ms; otherwise the join would wait for it forever.
  listening = false;
  watcher.join();
}

}  // namespace hx::hxperf
