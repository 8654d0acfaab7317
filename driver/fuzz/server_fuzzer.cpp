// libFuzzer target over the whole of hxboardd's serving: what local processes may send
// on any of its sockets (frames cut anywhere, the open and attach handshake, control
// requests, event waits and their cancelling, management commands) reaches a fresh
// daemon per input, and once every client has gone the daemon must hold nothing of
// them: no connection, session, wait, subscription or buffered byte.
//
// An input is a list of steps. Each step starts with a byte:
//   bits 0-1  the client (four of them)
//   bits 2-4  the socket a new client connects to: 0-2 main family instances 0-2,
//             3-4 second family instances 0-1, 5 the management socket, 6-7 instance 0
//   bit 5     attach: the client connects and attaches to the session another client
//             opened (the next byte names it); no bytes follow
//   bit 7     the client closes its end; no bytes follow
// and otherwise a u16 length and that many bytes the client sends.
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "config.hpp"
#include "hx/devaccess/wire_protocol.hpp"
#include "server.hpp"

namespace {

namespace wire = hx::devaccess::wire;
using hx::devaccess::DriverFamily;

constexpr int kClients = 4;

hx::driver::DaemonConfig FuzzConfig() {
  hx::driver::DaemonConfig config = hx::driver::DefaultConfig();
  hx::driver::BoardConfig second;
  second.type = hx::devaccess::kChipHx350;
  second.family = DriverFamily::Second;
  second.bus = 5;
  second.device = 1;
  second.pci = hx::driver::DefaultPciConfig(second.type, second.device);
  config.boards.push_back(second);
  config.families = {DriverFamily::Main, DriverFamily::Second};
  config.limits.maxConnectionMemory = 1u << 20;  // keeps the runs fast
  config.limits.maxFrameBytes = 1u << 20;
  return config;
}

hx::driver::Endpoint EndpointFor(std::uint8_t selector) {
  switch (selector) {
    case 0: return {false, DriverFamily::Main, 0};
    case 1: return {false, DriverFamily::Main, 1};
    case 2: return {false, DriverFamily::Main, 2};
    case 3: return {false, DriverFamily::Second, 0};
    case 4: return {false, DriverFamily::Second, 1};
    case 5: return {true, DriverFamily::Main, 0};
    default: return {false, DriverFamily::Main, 0};
  }
}

struct Client {
  int fd = -1;
  hx::driver::Endpoint endpoint;
  std::vector<std::uint8_t> received;  // the first bytes answered (the open answer)
};

void Drain(Client& client) {
  std::uint8_t buffer[4096];
  while (client.fd >= 0) {
    const ssize_t n = ::recv(client.fd, buffer, sizeof buffer, MSG_DONTWAIT);
    if (n <= 0) return;
    const std::size_t keep = std::min<std::size_t>(static_cast<std::size_t>(n), 64 - std::min<std::size_t>(64, client.received.size()));
    client.received.insert(client.received.end(), buffer, buffer + keep);
  }
}

void Send(int fd, std::span<const std::uint8_t> data) {
  while (!data.empty()) {
    const ssize_t n = ::send(fd, data.data(), data.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n <= 0) return;
    data = data.subspan(static_cast<std::size_t>(n));
  }
}

// The attach frame for the session a client opened, from its open answer.
std::optional<wire::Bytes> AttachFrame(const Client& opener) {
  if (opener.received.size() < 4 + 16) return std::nullopt;
  wire::Reader r(std::span(opener.received).subspan(4, 16));
  auto error = r.U32();
  auto session = r.U32();
  auto token = r.U64();
  if (!error || *error != 0 || !session || !token) return std::nullopt;
  wire::Writer attach;
  attach.U32(wire::kMsgAttach);
  attach.U32(*session);
  attach.U64(*token);
  wire::Writer frame;
  frame.U32(static_cast<std::uint32_t>(attach.bytes().size()));
  frame.Raw(attach.bytes());
  return std::move(frame.bytes());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const hx::driver::DaemonConfig config = FuzzConfig();
  auto server = std::make_unique<hx::driver::Server>(config, "");
  std::array<Client, kClients> clients;

  auto connect = [&](Client& client, const hx::driver::Endpoint& endpoint) {
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return false;
    if (!server->Adopt(pair[0], endpoint)) {
      ::close(pair[0]);
      ::close(pair[1]);
      return false;
    }
    client.fd = pair[1];
    client.endpoint = endpoint;
    client.received.clear();
    return true;
  };

  std::span<const std::uint8_t> input(data, size);
  while (!input.empty()) {
    const std::uint8_t step = input[0];
    input = input.subspan(1);
    Client& client = clients[step & 3];
    if (step & 0x80) {
      if (client.fd >= 0) ::close(client.fd);
      client.fd = -1;
    } else if (step & 0x20) {
      if (input.empty()) break;
      const Client& opener = clients[input[0] & 3];
      input = input.subspan(1);
      auto frame = AttachFrame(opener);
      if (client.fd < 0 && frame && connect(client, opener.endpoint)) Send(client.fd, *frame);
    } else {
      if (input.size() < 2) break;
      const std::size_t length = std::min<std::size_t>(input[0] | (input[1] << 8), input.size() - 2);
      if (client.fd < 0 && !connect(client, EndpointFor((step >> 2) & 7))) break;
      Send(client.fd, input.subspan(2, length));
      input = input.subspan(2 + length);
    }
    server->RunReady();
    for (auto& c : clients) Drain(c);
  }

  // Every client leaves; the daemon must let go of everything they held.
  for (auto& c : clients) {
    if (c.fd >= 0) ::close(c.fd);
  }
  server->RunReady();
  const hx::driver::ServerStatus status = server->status();
  if (status.connections != 0 || status.sessions != 0 || status.waits != 0 || status.subscriptions != 0 ||
      status.memory != 0)
  {
    std::fprintf(stderr, "left behind: %zu connections, %zu sessions, %zu waits, %zu subscriptions, %zu bytes\n",
                 status.connections, status.sessions, status.waits, status.subscriptions, status.memory);
    __builtin_trap();
  }
  return 0;
}
