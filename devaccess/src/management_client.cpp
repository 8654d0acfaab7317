#include "hx/devaccess/management_client.hpp"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <sstream>

#include "hx/devaccess/transport.hpp"
#include "hx/devaccess/wire_protocol.hpp"
#include "hx/platform/paths.hpp"

namespace hx::devaccess::management {

namespace {

// What a command's connection ends with when it gets no answer.
struct Exchange {
  std::optional<CommandResult> result;
  wire::Io io = wire::Io::Ok;
};

int Connect(const std::filesystem::path& deviceDir, wire::Deadline deadline) {
  return wire::ConnectUnixSocket((deviceDir / wire::kControlSocketName).string(), deadline);
}

wire::Io Send(int fd, const std::vector<std::string>& args, wire::Deadline deadline) {
  wire::Writer w;
  w.U32(wire::kMsgManage);
  w.U32(static_cast<std::uint32_t>(args.size()));
  for (const auto& a : args) w.Blob({reinterpret_cast<const std::uint8_t*>(a.data()), a.size()});
  return wire::SendFrame(fd, w.bytes(), deadline);
}

Exchange Receive(int fd, wire::Deadline deadline) {
  Exchange exchange;
  wire::Bytes frame;
  exchange.io = wire::ReceiveFrame(fd, frame, deadline);
  if (exchange.io != wire::Io::Ok) return exchange;
  wire::Reader r(frame);
  auto status = r.U32();
  auto text = r.Blob();
  if (status && text) exchange.result = CommandResult{static_cast<int>(*status), std::string(text->begin(), text->end())};
  return exchange;
}

// Sends a command and takes its first answer, within the call deadline.
Exchange Ask(int fd, const std::vector<std::string>& args, wire::Deadline deadline) {
  Exchange exchange;
  exchange.io = Send(fd, args, deadline);
  return exchange.io == wire::Io::Ok ? Receive(fd, deadline) : exchange;
}

std::string Unreachable(const std::filesystem::path& deviceDir, int error) {
  if (error == ETIMEDOUT) return "hxboardd in " + deviceDir.string() + " does not answer";
  return "cannot reach hxboardd in " + deviceDir.string() + ": " + std::strerror(error);
}

std::string NoAnswer(const std::filesystem::path& deviceDir, const Exchange& exchange) {
  if (exchange.io == wire::Io::TimedOut) return "hxboardd in " + deviceDir.string() + " does not answer";
  return "hxboardd closed the connection";
}

}  // namespace

CommandResult RunCommand(const std::vector<std::string>& args, const std::filesystem::path& deviceDir) {
  const wire::Deadline deadline = wire::DeadlineIn(DefaultCallTimeout());
  int fd = Connect(deviceDir, deadline);
  if (fd < 0) return {-1, Unreachable(deviceDir, errno)};
  const Exchange exchange = Ask(fd, args, deadline);
  ::close(fd);
  if (!exchange.result) return {-1, NoAnswer(deviceDir, exchange)};
  return *exchange.result;
}

CommandResult RunCommand(const std::vector<std::string>& args) { return RunCommand(args, platform::DeviceDir()); }

std::optional<std::vector<DeviceInformation>> QueryDeviceInformation(std::string* error) {
  auto result = RunCommand({"wmi", "get"});
  if (result.status != 0) {
    if (error) *error = result.text;
    return std::nullopt;
  }
  std::vector<DeviceInformation> instances;
  std::istringstream lines(result.text);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.empty()) continue;
    auto info = ParseDeviceInformation(line);
    if (!info) {
      if (error) *error = "malformed management data: " + line;
      return std::nullopt;
    }
    instances.push_back(*info);
  }
  return instances;
}

bool StoreDeviceInformation(const DeviceInformation& info, std::string* error) {
  auto result = RunCommand({"wmi", "set", FormatDeviceInformation(info)});
  if (result.status != 0 && error) *error = result.text;
  return result.status == 0;
}

std::unique_ptr<EventSubscription> EventSubscription::Start(Callback onEvent, std::string* error,
                                                            const std::filesystem::path& deviceDir) {
  const wire::Deadline deadline = wire::DeadlineIn(DefaultCallTimeout());
  int fd = Connect(deviceDir, deadline);
  if (fd < 0) {
    if (error) *error = Unreachable(deviceDir, errno);
    return nullptr;
  }
  const Exchange first = Ask(fd, {"wmi", "events"}, deadline);
  if (!first.result || first.result->status != 0) {
    if (error) *error = first.result ? first.result->text : NoAnswer(deviceDir, first);
    ::close(fd);
    return nullptr;
  }
  std::unique_ptr<EventSubscription> sub(new EventSubscription);
  sub->fd_ = fd;
  // Events come when they come: the stream has no deadline; it ends when the driver
  // goes away or the subscription is destroyed.
  sub->thread_ = std::thread([fd, onEvent = std::move(onEvent)] {
    while (true) {
      const Exchange next = Receive(fd, wire::kNoDeadline);
      if (!next.result) break;
      if (auto event = ParseEvent(next.result->text)) onEvent(*event);
    }
  });
  return sub;
}

std::unique_ptr<EventSubscription> EventSubscription::Start(Callback onEvent, std::string* error) {
  return Start(std::move(onEvent), error, platform::DeviceDir());
}

EventSubscription::~EventSubscription() {
  ::shutdown(fd_, SHUT_RDWR);
  if (thread_.joinable()) thread_.join();
  ::close(fd_);
}

}  // namespace hx::devaccess::management
