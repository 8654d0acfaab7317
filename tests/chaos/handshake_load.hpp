#pragma once
// A TLS client on its own thread handshaking with a server over loopback, one
// handshake after another, each timed from its connect to its end. The handshakes
// are told apart by the phase of the test they began in.
#include <openssl/ssl.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace hx::chaos {

struct HandshakeFigures {
  unsigned handshakes = 0;
  unsigned failed = 0;
  std::chrono::milliseconds longest{0};
  std::string firstFailure;
};

class HandshakeLoad {
 public:
  // Handshakes with 127.0.0.1:port, trusting the certificate in caFile for "localhost";
  // every other one is TLS 1.3, the others TLS 1.2 with an RSA key exchange.
  HandshakeLoad(int port, const std::filesystem::path& caFile, std::string phase);
  ~HandshakeLoad();
  HandshakeLoad(const HandshakeLoad&) = delete;
  HandshakeLoad& operator=(const HandshakeLoad&) = delete;

  void Phase(const std::string& name);  // handshakes begun from now on count for it
  void Hold();                          // returns once no handshake is in flight; none begins until Go()
  void Go();
  HandshakeFigures Figures(const std::string& phase) const;

 private:
  struct CtxFree {
    void operator()(SSL_CTX* ctx) const { SSL_CTX_free(ctx); }
  };

  void Run();
  bool Handshake(bool tls13, std::string& failure) const;

  int port_;
  std::unique_ptr<SSL_CTX, CtxFree> ctx_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::string phase_;
  bool held_ = false;
  bool inFlight_ = false;
  bool stopping_ = false;
  std::map<std::string, HandshakeFigures> figures_;
  std::thread thread_;
};

}  // namespace hx::chaos
