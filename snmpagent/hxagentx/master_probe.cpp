/*
 * Finds out why the master cannot be reached by making a trial connection and turning its error
 * into text. The address's form picks the way: a tcp: address is resolved first, an absolute path
 * is tried as a Unix socket. An empty result means that the trial connected or that the form is
 * not one it can try.
 */
#include "master_probe.hpp"

#include <netdb.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "hx/platform/system_error_text.hpp"
#include "hx/platform/unique_fd.hpp"

namespace hx::agentx {
namespace {

// On Linux the send timeout also bounds a blocking connect, which would otherwise hold up the
// bridge's constructor.
constexpr timeval kProbeTimeout{1, 0};

// errno of a connect() to address on a fresh socket of family; 0 when it connected.
int ConnectError(int family, const sockaddr* address, socklen_t length) {
  platform::UniqueFd fd(::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd.valid()) return errno;
  ::setsockopt(fd.get(), SOL_SOCKET, SO_SNDTIMEO, &kProbeTimeout, sizeof kProbeTimeout);
  // errno is read into the result before fd's destructor closes the socket.
  return ::connect(fd.get(), address, length) == 0 ? 0 : errno;
}

int UnixError(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // Leaves room for the terminating zero: with Linux's 108-byte sun_path, 107 characters still
  // fit.
  if (path.size() >= sizeof address.sun_path) return ENAMETOOLONG;
  std::memcpy(address.sun_path, path.data(), path.size());
  return ConnectError(AF_UNIX, reinterpret_cast<const sockaddr*>(&address), sizeof address);
}

std::string TcpReason(const std::string& hostAndPort) {
  const auto colon = hostAndPort.rfind(':');
  if (colon == std::string::npos) return {};
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const std::string host = hostAndPort.substr(0, colon), port = hostAndPort.substr(colon + 1);
  if (const int status = ::getaddrinfo(host.c_str(), port.c_str(), &hints, &found); status != 0)
    return ::gai_strerror(status);
  // Only the first address found is tried.
  const int error = ConnectError(found->ai_family, found->ai_addr, found->ai_addrlen);
  ::freeaddrinfo(found);
  return error == 0 ? std::string() : platform::SystemErrorText(error);
}

}  // namespace

std::string MasterUnreachableReason(const std::string& address) {
  if (address.rfind("tcp:", 0) == 0) return TcpReason(address.substr(4));
  const std::string path = address.rfind("unix:", 0) == 0 ? address.substr(5) : address;
  if (path.empty() || path[0] != '/') return {};
  const int error = UnixError(path);
  return error == 0 ? std::string() : platform::SystemErrorText(error);
}

}  // namespace hx::agentx
