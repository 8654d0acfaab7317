#pragma once
// Client of the emulated driver's management socket: what hxboardctl and the
// management data viewers use.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "hx/devaccess/management_data.hpp"

namespace hx::devaccess::management {

struct CommandResult {
  int status = -1;  // -1: the driver cannot be reached; 0 done; else refused
  std::string text;
};

// Runs one management command (e.g. {"stats", "total"}) in the device folder.
CommandResult RunCommand(const std::vector<std::string>& args, const std::filesystem::path& deviceDir);
CommandResult RunCommand(const std::vector<std::string>& args);  // DeviceDir()

// The HelixorDeviceInformation instances of the daemon in deviceDir, and writing one back.
std::optional<std::vector<DeviceInformation>> QueryDeviceInformation(const std::filesystem::path& deviceDir,
                                                                     std::string* error);
std::optional<std::vector<DeviceInformation>> QueryDeviceInformation(std::string* error);  // DeviceDir()
bool StoreDeviceInformation(const DeviceInformation& info, const std::filesystem::path& deviceDir, std::string* error);
bool StoreDeviceInformation(const DeviceInformation& info, std::string* error);  // DeviceDir()

// A live subscription to HelixorDeviceEvent: onEvent runs on the subscription's own
// thread for each event. Destruction ends it. Its stream ends when the driver goes
// away; a renewing subscription then subscribes again by itself (events raised
// meanwhile are not delivered).
class EventSubscription {
 public:
  using Callback = std::function<void(const EventRecord&)>;

  // A renewing subscription tries again this long after its stream ended, then each
  // time kRenewGrowth times longer, at most kLongestRenewDelay apart.
  static constexpr std::chrono::milliseconds kFirstRenewDelay{250};
  static constexpr double kRenewGrowth = 1.6;
  static constexpr std::chrono::milliseconds kLongestRenewDelay{5000};

  static std::unique_ptr<EventSubscription> Start(Callback onEvent, std::string* error,
                                                  const std::filesystem::path& deviceDir);
  static std::unique_ptr<EventSubscription> Start(Callback onEvent, std::string* error);
  // Subscribes as Start does (and fails as it does), then again whenever the stream
  // ends, until destroyed.
  static std::unique_ptr<EventSubscription> StartRenewing(Callback onEvent, std::string* error,
                                                          const std::filesystem::path& deviceDir);
  static std::unique_ptr<EventSubscription> StartRenewing(Callback onEvent, std::string* error);
  ~EventSubscription();

  // Whether events flow now (false between an end and the renewal).
  bool streaming() const;

 private:
  EventSubscription() = default;
  static std::unique_ptr<EventSubscription> Launch(Callback onEvent, bool renew, std::string* error,
                                                   const std::filesystem::path& deviceDir);
  // Connects and asks for the stream; true with fd_ holding it.
  bool Subscribe(const std::filesystem::path& deviceDir, std::string* error);
  // The subscription's thread: delivers events, and renews the stream when asked to.
  void Run(const Callback& onEvent, bool renew, const std::filesystem::path& deviceDir);

  mutable std::mutex mutex_;
  std::condition_variable wake_;  // ends a renewal's pause at destruction
  bool stopping_ = false;
  bool streaming_ = false;
  int fd_ = -1;  // the stream's connection, or -1
  std::thread thread_;
};

}  // namespace hx::devaccess::management
