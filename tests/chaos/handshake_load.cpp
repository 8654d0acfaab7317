/*
 * Keeps a stream of TLS connections going against a loopback server and records count, longest
 * time and first error per phase. A background thread copies the current phase under mutex_, makes
 * one connection without the lock, then books the result under the phase it copied. held_,
 * inFlight_ and stopping_ share that mutex and one condition variable, through which the owner
 * pauses, resumes and ends the loop. Destruction waits for a handshake in progress to finish.
 */
#include "handshake_load.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace hx::chaos {

namespace {

using Clock = std::chrono::steady_clock;

// Past this a handshake that hangs fails instead of holding the test.
constexpr timeval kIoLimit{30, 0};
// A pause between handshakes, so that the load leaves the machine's two cores some room.
constexpr auto kBetweenHandshakes = std::chrono::milliseconds(20);

struct SslFree {
  void operator()(SSL* ssl) const { SSL_free(ssl); }
};

class Socket {
 public:
  Socket() : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {}
  ~Socket() {
    if (fd_ >= 0) ::close(fd_);
  }
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_;
};

std::string OpensslErrors() {
  std::string text;
  // ERR_get_error removes the oldest entry of this thread's queue and returns 0 once it is empty,
  // so the text runs oldest first and the queue ends up drained.
  while (const unsigned long error = ERR_get_error()) {
    char buffer[256];
    ERR_error_string_n(error, buffer, sizeof buffer);
    text += std::string(text.empty() ? "" : "; ") + buffer;
  }
  return text.empty() ? "no OpenSSL error" : text;
}

}  // namespace

HandshakeLoad::HandshakeLoad(int port, const std::filesystem::path& caFile, std::string phase)
    : port_(port), ctx_(SSL_CTX_new(TLS_client_method())), phase_(std::move(phase)) {
  if (!ctx_ || SSL_CTX_load_verify_locations(ctx_.get(), caFile.c_str(), nullptr) != 1)
    throw std::runtime_error("cannot set up the TLS client: " + OpensslErrors());
  SSL_CTX_set_verify(ctx_.get(), SSL_VERIFY_PEER, nullptr);
  // Started last, since Run() may use the context as soon as the thread exists.
  thread_ = std::thread([this] { Run(); });
}

HandshakeLoad::~HandshakeLoad() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  thread_.join();
}

void HandshakeLoad::Phase(const std::string& name) {
  std::lock_guard lock(mutex_);
  phase_ = name;
}

void HandshakeLoad::Hold() {
  std::unique_lock lock(mutex_);
  // Run() tests held_ and sets inFlight_ in one locked step, so once the wait below ends no
  // handshake can slip in before Go().
  held_ = true;
  changed_.wait(lock, [this] { return !inFlight_; });
}

void HandshakeLoad::Go() {
  {
    std::lock_guard lock(mutex_);
    held_ = false;
  }
  changed_.notify_all();
}

HandshakeFigures HandshakeLoad::Figures(const std::string& phase) const {
  std::lock_guard lock(mutex_);
  const auto found = figures_.find(phase);
  return found == figures_.end() ? HandshakeFigures{} : found->second;
}

void HandshakeLoad::Run() {
  // A write to a connection the server dropped fails with EPIPE on this thread
  // instead of ending the test program.
  sigset_t pipe;
  sigemptyset(&pipe);
  sigaddset(&pipe, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
  for (unsigned count = 0;; ++count) {
    std::string phase;
    {
      std::unique_lock lock(mutex_);
      // stopping_ is part of the condition so that a load still on hold can be destroyed.
      changed_.wait(lock, [this] { return stopping_ || !held_; });
      if (stopping_) return;
      inFlight_ = true;
      phase = phase_;
    }
    std::string failure;
    const auto begun = Clock::now();
    // Even counts take TLS 1.3, so the sequence is 1.3, 1.2, 1.3 and so on, whatever the phase.
    const bool ok = Handshake(count % 2 == 0, failure);
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - begun);
    {
      std::lock_guard lock(mutex_);
      HandshakeFigures& figures = figures_[phase];
      ++figures.handshakes;
      figures.longest = std::max(figures.longest, took);
      // The old count is 0 only at the phase's first failure; later ones raise the number but
      // leave the first message in place.
      if (!ok && figures.failed++ == 0) figures.firstFailure = failure;
      inFlight_ = false;
    }
    changed_.notify_all();
    std::this_thread::sleep_for(kBetweenHandshakes);
  }
}

bool HandshakeLoad::Handshake(bool tls13, std::string& failure) const {
  // Declared before the SSL object and so destroyed after it: SSL_set_fd does not hand over the
  // descriptor, and this object closes it.
  Socket socket;
  ::setsockopt(socket.fd(), SOL_SOCKET, SO_RCVTIMEO, &kIoLimit, sizeof kIoLimit);
  ::setsockopt(socket.fd(), SOL_SOCKET, SO_SNDTIMEO, &kIoLimit, sizeof kIoLimit);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port_));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (socket.fd() < 0 || ::connect(socket.fd(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    failure = std::string("connect: ") + std::strerror(errno);
    return false;
  }
  const std::unique_ptr<SSL, SslFree> ssl(SSL_new(ctx_.get()));
  // The cipher list governs TLS 1.2 and below only, so the version cap is needed as well for that
  // suite to be used.
  if (!ssl || SSL_set_fd(ssl.get(), socket.fd()) != 1 || SSL_set1_host(ssl.get(), "localhost") != 1 ||
      (!tls13 && (SSL_set_max_proto_version(ssl.get(), TLS1_2_VERSION) != 1 ||
                  SSL_set_cipher_list(ssl.get(), "AES128-GCM-SHA256") != 1))) {
    failure = "cannot set up the connection: " + OpensslErrors();
    return false;
  }
  // Drops entries left by earlier calls, so that a failure text shows this handshake's errors.
  ERR_clear_error();
  if (SSL_connect(ssl.get()) != 1) {
    failure = std::string(tls13 ? "TLS 1.3" : "TLS 1.2") + " handshake: " + OpensslErrors() + " (errno " +
              std::strerror(errno) + ")";
    return false;
  }
  SSL_shutdown(ssl.get());
  return true;
}

}  // namespace hx::chaos
