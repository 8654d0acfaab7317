// "wmi events" subscribers: management connections that stay and are sent every
// event of the boards as a line, until they close or stop reading.
#include <sys/socket.h>

#include <cerrno>

#include "management_commands.hpp"
#include "server.hpp"

namespace hx::driver {

using devaccess::DriverFamily;

void Server::Subscribe(Connection& connection) {
  // A subscription lasts: it leaves the management socket's room for its user's
  // share of the connections.
  bool first = false;
  if (!quota_.Admits(false, connection.user, &first)) {
    connection.closeWhenSent = true;
    Reply(connection, ManagementAnswer(2, "too many connections: its user holds the most one user may"));
    return;
  }
  // It forwards every event as a line. A line that cannot be made (out of memory)
  // ends the subscription rather than leave a gap in it.
  const std::uint64_t id = connection.id;
  auto spare = std::make_shared<Completion>();
  spare->connection = id;
  spare->endsRequest = false;
  spare->failed = true;
  auto spareTaken = std::make_shared<std::atomic<bool>>(false);
  connection.subscription =
      events_.Subscribe([this, id, spare, spareTaken](DriverFamily family, const devaccess::HxEvent& event) {
        try {
          auto line = std::make_shared<Completion>();
          line->connection = id;
          line->endsRequest = false;
          line->reply = ManagementAnswer(0, EventLine(boards_, family, event));
          Post(std::move(line));
        } catch (const std::bad_alloc&) {
          if (!spareTaken->exchange(true)) Post(spare);
        }
      });
  connection.stage = Stage::Subscribed;
  quota_.Remove(true, connection.user);
  quota_.Add(false, connection.user);
  Reply(connection, ManagementAnswer(0, ""));
}

void Server::DropSubscriberInput(Connection& connection) {
  // A subscriber has nothing more to say; whatever it sends is dropped.
  std::uint8_t drop[256];
  const ssize_t n = ::recv(connection.fd.get(), drop, sizeof drop, MSG_DONTWAIT);
  if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) CloseConnection(connection.id);
}

}  // namespace hx::driver
