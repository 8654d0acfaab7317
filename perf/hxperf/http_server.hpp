#pragma once
// A small HTTP/1.1 server for the metrics endpoint: one connection at a time, one
// request per connection, requests of at most 8 KiB whose head arrives within 5 s.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace hx::hxperf {

struct ListenAddress {
  std::string host;  // numeric IPv4 or IPv6 address, or a name that resolves to one
  std::uint16_t port = 0;
};
// "HOST:PORT" or "[IPV6]:PORT"; port 0 lets the system choose one.
std::optional<ListenAddress> ParseListenAddress(std::string_view text, std::string* error);

struct HttpResponse {
  int status = 200;
  std::string contentType = "text/plain; charset=utf-8";
  std::string body;
};

class HttpServer {
 public:
  using Handler = std::function<HttpResponse(std::string_view path)>;

  static std::optional<HttpServer> Listen(const ListenAddress& address, std::string* error);
  HttpServer(HttpServer&& other) noexcept;
  HttpServer& operator=(HttpServer&&) = delete;
  ~HttpServer();

  // "127.0.0.1:9798", "[::1]:9798": the address really bound, port included.
  std::string boundAddress() const;

  // Answers GET and HEAD requests through the handler until stopFd becomes readable.
  void Serve(const Handler& handler, int stopFd);

 private:
  explicit HttpServer(int fd) : fd_(fd) {}
  void Answer(int connection, const Handler& handler);
  int fd_ = -1;
};

}  // namespace hx::hxperf
