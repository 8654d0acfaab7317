// libFuzzer target over the whole of hxboardd's serving: what local processes may send
// on any of its sockets (frames cut anywhere, the open and attach handshake, control
// requests, event waits and their cancelling, management commands) and what they may
// write into their sessions' shared regions (the slot decoder) reaches a fresh daemon
// per input, and once every client has gone the daemon must hold nothing of them: no
// connection, session, wait, subscription, shared region or buffered byte.
//
// An input is a list of steps. Each step starts with a byte:
//   bits 0-1  the client (four of them)
//   bits 2-4  the socket a new client connects to: 0-2 main family instances 0-2,
//             3-4 second family instances 0-1, 5 the management socket, 6-7 instance 0
//   bit 5     attach: the client connects and attaches to the session another client
//             opened (the next byte names it); no bytes follow
//   bit 6     region: the client writes into the shared region its open brought (a
//             byte naming the slot, 16 and up the region's header, a u16 length and
//             that many bytes from the slot's start), then publishes the slot's request
//   bit 7     the client closes its end; no bytes follow
// and otherwise a u16 length and that many bytes the client sends.
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "config.hpp"
#include "hx/devaccess/shared_region.hpp"
#include "hx/devaccess/wire_protocol.hpp"
#include "server.hpp"

namespace {

namespace wire = hx::devaccess::wire;
namespace shared = hx::devaccess::shared;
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
  void* region = nullptr;              // the shared region its open brought

  void Close() {
    if (fd >= 0) ::close(fd);
    fd = -1;
    if (region) ::munmap(region, shared::kRegionBytes);
    region = nullptr;
  }
};

// Reads what the daemon sent, mapping a shared region that comes with it.
void Drain(Client& client) {
  std::uint8_t buffer[4096];
  while (client.fd >= 0) {
    iovec part{buffer, sizeof buffer};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * wire::kMaxPassed)];
    msghdr message{};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    const ssize_t n = ::recvmsg(client.fd, &message, MSG_DONTWAIT | MSG_CMSG_CLOEXEC);
    if (n <= 0) return;
    for (cmsghdr* c = CMSG_FIRSTHDR(&message); c; c = CMSG_NXTHDR(&message, c)) {
      if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS) continue;
      const std::size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
      for (std::size_t i = 0; i < count; ++i) {
        int passed;
        std::memcpy(&passed, CMSG_DATA(c) + i * sizeof(int), sizeof(int));
        if (i == 0 && !client.region) {
          void* mapped = ::mmap(nullptr, shared::kRegionBytes, PROT_READ | PROT_WRITE, MAP_SHARED, passed, 0);
          if (mapped != MAP_FAILED) client.region = mapped;
        }
        ::close(passed);
      }
    }
    const std::size_t keep =
        std::min<std::size_t>(static_cast<std::size_t>(n), 64 - std::min<std::size_t>(64, client.received.size()));
    client.received.insert(client.received.end(), buffer, buffer + keep);
  }
}

// Writes `bytes` at the start of a slot (or of the region's header) and publishes the
// slot's request the way a client does.
void WriteRegion(Client& client, std::uint8_t target, std::span<const std::uint8_t> bytes) {
  if (!client.region) return;
  auto* base = static_cast<std::uint8_t*>(client.region);
  if (target >= shared::kRegionSlots) {
    std::memcpy(base, bytes.data(), std::min(bytes.size(), shared::kRegionHeaderBytes));
    return;
  }
  std::uint8_t* slot = base + shared::SlotOffset(target);
  std::memcpy(slot, bytes.data(), std::min<std::size_t>(bytes.size(), shared::kSlotBytes));
  shared::Word(slot, shared::kStateOffset).store(shared::kSlotRequest);
  shared::Word(base, shared::kSubmittedOffset).fetch_add(1);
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
      client.Close();
    } else if (step & 0x20) {
      if (input.empty()) break;
      const Client& opener = clients[input[0] & 3];
      input = input.subspan(1);
      auto frame = AttachFrame(opener);
      if (client.fd < 0 && frame && connect(client, opener.endpoint)) Send(client.fd, *frame);
    } else if (step & 0x40) {
      if (input.size() < 3) break;
      const std::uint8_t target = input[0];
      const std::size_t length = std::min<std::size_t>(input[1] | (input[2] << 8), input.size() - 3);
      WriteRegion(client, target, input.subspan(3, length));
      input = input.subspan(3 + length);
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
  for (auto& c : clients) c.Close();
  server->RunReady();
  const hx::driver::ServerStatus status = server->status();
  if (status.connections != 0 || status.sessions != 0 || status.waits != 0 || status.subscriptions != 0 ||
      status.memory != 0 || status.regions != 0) {
    std::fprintf(
        stderr, "left behind: %zu connections, %zu sessions, %zu waits, %zu subscriptions, %zu regions, %zu bytes\n",
        status.connections, status.sessions, status.waits, status.subscriptions, status.regions, status.memory);
    __builtin_trap();
  }
  return 0;
}
