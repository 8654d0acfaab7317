/*
 * Talks to hxboardd over its management socket, for single commands and for the event stream.
 * RunCommand opens a connection per command, with one deadline covering connect, send and answer;
 * the device information functions are built on it. An EventSubscription keeps its connection and
 * reads it on a thread of its own, which passes events to the callback and, when renewing,
 * reconnects after a loss. Its mutex guards the descriptor and the stopping and streaming flags,
 * through which the destructor and the thread work together.
 */
#include "hx/devaccess/management_client.hpp"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <sstream>

#include "hx/devaccess/transport.hpp"
#include "hx/devaccess/wire_protocol.hpp"
#include "hx/platform/blocking_call.hpp"
#include "hx/platform/paths.hpp"
#include "hx/platform/system_error_text.hpp"

namespace hx::devaccess::management {

namespace {

// What a command's connection ends with when it gets no answer.
struct Exchange {
  // Empty when the transfer failed, with io telling how, and also when a frame arrived without a
  // readable status and text, in which case io stays Ok.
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
  // The text is a view into the local frame, so it is copied out before the frame goes away.
  if (status && text)
    exchange.result = CommandResult{static_cast<int>(*status), std::string(text->begin(), text->end())};
  return exchange;
}

// Sends a command and takes its first answer, within the call deadline.
Exchange Ask(int fd, const std::vector<std::string>& args, wire::Deadline deadline) {
  Exchange exchange;
  exchange.io = Send(fd, args, deadline);
  // After a failed send there is no answer to wait for, so the send's own result is handed back.
  return exchange.io == wire::Io::Ok ? Receive(fd, deadline) : exchange;
}

std::string Unreachable(const std::filesystem::path& deviceDir, int error) {
  if (error == ETIMEDOUT) return "hxboardd in " + deviceDir.string() + " does not answer";
  return "cannot reach hxboardd in " + deviceDir.string() + ": " + platform::SystemErrorText(error);
}

std::string NoAnswer(const std::filesystem::path& deviceDir, const Exchange& exchange) {
  if (exchange.io == wire::Io::TimedOut) return "hxboardd in " + deviceDir.string() + " does not answer";
  return "hxboardd closed the connection";
}

}  // namespace

// A status of -1 with a text is made up here when no answer came; otherwise status and text are
// the daemon's own.
CommandResult RunCommand(const std::vector<std::string>& args, const std::filesystem::path& deviceDir) {
  return platform::RunBlocking([&]() -> CommandResult {
    const wire::Deadline deadline = wire::DeadlineIn(DefaultCallTimeout());
    int fd = Connect(deviceDir, deadline);
    // errno is read as an argument, before Unreachable builds its strings and could change it.
    if (fd < 0) return {-1, Unreachable(deviceDir, errno)};
    const Exchange exchange = Ask(fd, args, deadline);
    ::close(fd);
    if (!exchange.result) return {-1, NoAnswer(deviceDir, exchange)};
    return *exchange.result;
  });
}

CommandResult RunCommand(const std::vector<std::string>& args) { return RunCommand(args, platform::DeviceDir()); }

std::optional<std::vector<DeviceInformation>> QueryDeviceInformation(const std::filesystem::path& deviceDir,
                                                                     std::string* error) {
  auto result = RunCommand({"wmi", "get"}, deviceDir);
  if (result.status != 0) {
    if (error) *error = result.text;
    return std::nullopt;
  }
  std::vector<DeviceInformation> instances;
  std::istringstream lines(result.text);
  std::string line;
  while (std::getline(lines, line)) {
    // Blank lines are skipped, so an empty answer gives an empty list rather than a failure.
    if (line.empty()) continue;
    auto info = ParseDeviceInformation(line);
    if (!info) {
      if (error) *error = "malformed management data: " + line;
      // One malformed line discards the instances parsed before it: the caller gets the whole list
      // or none.
      return std::nullopt;
    }
    instances.push_back(*info);
  }
  return instances;
}

std::optional<std::vector<DeviceInformation>> QueryDeviceInformation(std::string* error) {
  return QueryDeviceInformation(platform::DeviceDir(), error);
}

bool StoreDeviceInformation(const DeviceInformation& info, const std::filesystem::path& deviceDir, std::string* error) {
  auto result = RunCommand({"wmi", "set", FormatDeviceInformation(info)}, deviceDir);
  // The error text is written on failure only; after success the caller's string is as it was.
  if (result.status != 0 && error) *error = result.text;
  return result.status == 0;
}

bool StoreDeviceInformation(const DeviceInformation& info, std::string* error) {
  return StoreDeviceInformation(info, platform::DeviceDir(), error);
}

std::unique_ptr<EventSubscription> EventSubscription::Start(Callback onEvent, std::string* error,
                                                            const std::filesystem::path& deviceDir) {
  return Launch(std::move(onEvent), false, error, deviceDir);
}

std::unique_ptr<EventSubscription> EventSubscription::Start(Callback onEvent, std::string* error) {
  return Start(std::move(onEvent), error, platform::DeviceDir());
}

std::unique_ptr<EventSubscription> EventSubscription::StartRenewing(Callback onEvent, std::string* error,
                                                                    const std::filesystem::path& deviceDir) {
  return Launch(std::move(onEvent), true, error, deviceDir);
}

std::unique_ptr<EventSubscription> EventSubscription::StartRenewing(Callback onEvent, std::string* error) {
  return StartRenewing(std::move(onEvent), error, platform::DeviceDir());
}

// The first subscription is made before the thread exists, so its failure can be returned as null
// with the error text. Later ones are made by the thread and go unreported.
std::unique_ptr<EventSubscription> EventSubscription::Launch(Callback onEvent, bool renew, std::string* error,
                                                             const std::filesystem::path& deviceDir) {
  std::unique_ptr<EventSubscription> sub(new EventSubscription);
  if (!platform::RunBlocking([&] { return sub->Subscribe(deviceDir, error); })) return nullptr;
  // The thread works on a bare pointer, which holds because the destructor joins it. The callback
  // runs on this thread, so it must not destroy the subscription: that would make the thread join
  // itself.
  sub->thread_ = std::thread(
      [sub = sub.get(), onEvent = std::move(onEvent), renew, deviceDir] { sub->Run(onEvent, renew, deviceDir); });
  return sub;
}

bool EventSubscription::Subscribe(const std::filesystem::path& deviceDir, std::string* error) {
  const wire::Deadline deadline = wire::DeadlineIn(DefaultCallTimeout());
  const int fd = Connect(deviceDir, deadline);
  if (fd < 0) {
    if (error) *error = Unreachable(deviceDir, errno);
    return false;
  }
  {
    // From here on destruction cuts the exchange short.
    std::lock_guard lock(mutex_);
    // Destruction may begin while a renewal is connecting. Its shutdown cannot reach a descriptor
    // that is not yet in fd_, so the new connection is dropped here.
    if (stopping_) {
      ::close(fd);
      return false;
    }
    fd_ = fd;
  }
  // Runs without the mutex: the destructor needs it to shut the socket down, and would otherwise
  // wait until the exchange ended or timed out.
  const Exchange first = Ask(fd, {"wmi", "events"}, deadline);
  std::lock_guard lock(mutex_);
  // An answer with a status other than 0 is a refusal, and its text becomes the error.
  if (!first.result || first.result->status != 0) {
    if (error) *error = first.result ? first.result->text : NoAnswer(deviceDir, first);
    ::close(fd_);
    fd_ = -1;
    return false;
  }
  streaming_ = true;
  return true;
}

// Reads one stream to its end, then, if renewing, subscribes again until that works or the
// subscription is destroyed.
void EventSubscription::Run(const Callback& onEvent, bool renew, const std::filesystem::path& deviceDir) {
  for (;;) {
    // Events come when they come: the stream has no deadline; it ends when the driver
    // goes away or the subscription is destroyed.
    int fd = -1;
    {
      std::lock_guard lock(mutex_);
      fd = fd_;
    }
    while (true) {
      const Exchange next = Receive(fd, wire::kNoDeadline);
      // A frame that cannot be read as status and text ends the stream just as a closed connection
      // does.
      if (!next.result) break;
      // An event that does not parse is skipped and the stream goes on. The callback is called
      // without the mutex, so it may call streaming().
      if (auto event = ParseEvent(next.result->text)) onEvent(*event);
    }
    {
      std::lock_guard lock(mutex_);
      // When stopping, the descriptor stays open here; the destructor closes it after the join.
      if (stopping_) return;
      ::close(fd_);
      // Closed and reset under one lock, so the destructor cannot shut down a number that has
      // since been given to another descriptor.
      fd_ = -1;
      streaming_ = false;
    }
    if (!renew) return;
    // Each lost stream starts again from the shortest delay.
    auto delay = kFirstRenewDelay;
    for (;;) {
      {
        std::unique_lock lock(mutex_);
        // Waiting on the condition rather than sleeping lets destruction end even a long delay at
        // once.
        if (wake_.wait_for(lock, delay, [this] { return stopping_; })) return;
      }
      // If this fails because of stopping_, the next wait sees the flag and returns immediately.
      if (Subscribe(deviceDir, nullptr)) break;
      // The delay grows by kRenewGrowth after each failed attempt, up to kLongestRenewDelay.
      delay = std::min(kLongestRenewDelay, std::chrono::duration_cast<std::chrono::milliseconds>(delay * kRenewGrowth));
    }
  }
}

bool EventSubscription::streaming() const {
  std::lock_guard lock(mutex_);
  return streaming_;
}

EventSubscription::~EventSubscription() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    // A shutdown makes a blocked receive return while the descriptor stays reserved; closing it
    // now could let its number be reused while the thread still reads from it.
    if (fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
  // The thread has ended, so fd_ can be read without the mutex.
  if (fd_ >= 0) ::close(fd_);
}

}  // namespace hx::devaccess::management
