#pragma once
// The HTTP/1.1 server of the metrics endpoint, on Debian's cpp-httplib: a thread for
// each open connection (up to kMaxThreads), so that clients that connect and say
// nothing never hold up a scrape; keep-alive for the scrapers that reuse their
// connection; time-outs for clients that stall; and a port of its own (a port in use
// is refused, never shared).
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace httplib {
class Server;
}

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
  // Answers a GET (or HEAD) of a path; called from the server's threads, several at once.
  using Handler = std::function<HttpResponse(std::string_view path)>;

  // Threads answering at once; a connection holds one while it is open. Threads are
  // started as connections need them and kept; a connection beyond this many waits
  // for one.
  static constexpr std::size_t kMaxThreads = 256;
  // Seconds a client may take to send a request, and an idle kept-alive connection stays open.
  static constexpr int kTimeoutSeconds = 5;

  static std::optional<HttpServer> Listen(const ListenAddress& address, std::string* error);
  HttpServer(HttpServer&& other) noexcept;
  HttpServer& operator=(HttpServer&&) = delete;
  ~HttpServer();

  // "127.0.0.1:9798", "[::1]:9798": the address bound, port included.
  std::string boundAddress() const;

  // Answers GET and HEAD requests through the handler (other methods get 405) until
  // stopFd becomes readable.
  void Serve(const Handler& handler, int stopFd);

 private:
  HttpServer(std::unique_ptr<httplib::Server> server, std::string host, int port);
  std::unique_ptr<httplib::Server> server_;
  std::string host_;
  int port_ = 0;
};

}  // namespace hx::hxperf
