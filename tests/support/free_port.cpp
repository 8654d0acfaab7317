/*
 * Has the kernel choose a free loopback port and reads its number back; the socket never listens
 * and is closed on return.
 */
#include "free_port.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include "hx/platform/unique_fd.hpp"

namespace hx::testing {

int FreeTcpPort() {
  const platform::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd.valid()) return 0;
  // Zeroing leaves sin_port at 0, which asks bind for an ephemeral port.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  const bool bound = ::bind(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                     ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&address), &length) == 0;
  return bound ? ntohs(address.sin_port) : 0;
}

}  // namespace hx::testing
