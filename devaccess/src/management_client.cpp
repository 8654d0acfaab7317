#include "hx/devaccess/management_client.hpp"

#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <sstream>

#include "hx/devaccess/wire_protocol.hpp"
#include "hx/platform/paths.hpp"

namespace hx::devaccess::management {

namespace {

int Connect(const std::filesystem::path& deviceDir) {
  return wire::ConnectUnixSocket((deviceDir / wire::kControlSocketName).string());
}

bool Send(int fd, const std::vector<std::string>& args) {
  wire::Writer w;
  w.U32(wire::kMsgManage);
  w.U32(static_cast<std::uint32_t>(args.size()));
  for (const auto& a : args) w.Blob({reinterpret_cast<const std::uint8_t*>(a.data()), a.size()});
  return wire::SendFrame(fd, w.bytes());
}

std::optional<CommandResult> Receive(int fd) {
  wire::Bytes frame;
  if (!wire::ReceiveFrame(fd, frame)) return std::nullopt;
  wire::Reader r(frame);
  auto status = r.U32();
  auto text = r.Blob();
  if (!status || !text) return std::nullopt;
  return CommandResult{static_cast<int>(*status), std::string(text->begin(), text->end())};
}

}  // namespace

CommandResult RunCommand(const std::vector<std::string>& args, const std::filesystem::path& deviceDir) {
  int fd = Connect(deviceDir);
  if (fd < 0) return {-1, "cannot reach hxboardd in " + deviceDir.string() + ": " + std::strerror(errno)};
  std::optional<CommandResult> result;
  if (Send(fd, args)) result = Receive(fd);
  ::close(fd);
  if (!result) return {-1, "hxboardd closed the connection"};
  return *result;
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
  int fd = Connect(deviceDir);
  if (fd < 0) {
    if (error) *error = "cannot reach hxboardd in " + deviceDir.string() + ": " + std::strerror(errno);
    return nullptr;
  }
  auto first = Send(fd, {"wmi", "events"}) ? Receive(fd) : std::nullopt;
  if (!first || first->status != 0) {
    if (error) *error = first ? first->text : "hxboardd closed the connection";
    ::close(fd);
    return nullptr;
  }
  std::unique_ptr<EventSubscription> sub(new EventSubscription);
  sub->fd_ = fd;
  sub->thread_ = std::thread([fd, onEvent = std::move(onEvent)] {
    while (auto frame = Receive(fd)) {
      if (auto event = ParseEvent(frame->text)) onEvent(*event);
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
