#include "management_commands.hpp"

#include <sstream>

#include "server.hpp"

namespace hx::driver {

std::optional<ManagementCommand> ParseManagementCommand(std::span<const std::uint8_t> frame) {
  wire::Reader r(frame);
  auto type = r.U32();
  auto argc = r.U32();
  if (!type || *type != wire::kMsgManage || !argc || *argc > kMaxManagementArgs) return std::nullopt;
  ManagementCommand command;
  for (std::uint32_t i = 0; i < *argc; ++i) {
    auto arg = r.Blob(kMaxManagementArgBytes);
    if (!arg) return std::nullopt;
    command.args.emplace_back(arg->begin(), arg->end());
  }
  if (!r.done()) return std::nullopt;
  const auto& args = command.args;
  if (args.size() == 2 && args[0] == "wmi" && args[1] == "events") {
    command.kind = ManagementCommand::Kind::Subscribe;
  } else if (args.size() == 1 && args[0] == "status") {
    command.kind = ManagementCommand::Kind::Status;
  }
  return command;
}

wire::Bytes ManagementAnswer(int status, const std::string& text) {
  wire::Writer w;
  w.U32(static_cast<std::uint32_t>(status));
  w.Blob({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
  return std::move(w.bytes());
}

void Server::OnManagement(Connection& connection, const wire::Bytes& frame) {
  auto command = ParseManagementCommand(frame);
  if (!command) {
    CloseConnection(connection.id);
    return;
  }
  connection.stage = Stage::Management;
  switch (command->kind) {
    case ManagementCommand::Kind::Subscribe: Subscribe(connection); return;
    case ManagementCommand::Kind::Status:
      connection.closeWhenSent = true;
      Reply(connection, ManagementAnswer(0, StatusText()));
      return;
    case ManagementCommand::Kind::Run: {
      connection.closeWhenSent = true;
      auto reply = management_.Run(command->args, ConnectionQuota::Privileged(connection.user));
      Reply(connection, ManagementAnswer(reply.status, reply.text));
      return;
    }
  }
}

std::string Server::StatusText() {
  const ServerStatus s = status();
  std::ostringstream out;
  out << "connections " << s.connections << "\n"
      << "max_connections " << s.maxConnections << "\n"
      << "max_connections_per_user " << s.maxConnectionsPerUser << "\n"
      << "sessions " << s.sessions << "\n"
      << "event_waits " << s.waits << "\n"
      << "subscriptions " << s.subscriptions << "\n"
      << "connection_memory " << s.memory << "\n"
      << "shared_regions " << s.regions << "\n"
      << "workers " << s.workers << "\n";
  return out.str();
}

}  // namespace hx::driver
