#pragma once
// Client of the emulated driver's management socket: what hxboardctl and the
// management data viewers use.
#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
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

std::optional<std::vector<DeviceInformation>> QueryDeviceInformation(std::string* error);
bool StoreDeviceInformation(const DeviceInformation& info, std::string* error);

// A live subscription to HelixorDeviceEvent: onEvent runs on the subscription's own
// thread for each event. Destruction ends it.
class EventSubscription {
 public:
  using Callback = std::function<void(const EventRecord&)>;
  static std::unique_ptr<EventSubscription> Start(Callback onEvent, std::string* error,
                                                  const std::filesystem::path& deviceDir);
  static std::unique_ptr<EventSubscription> Start(Callback onEvent, std::string* error);
  ~EventSubscription();

 private:
  EventSubscription() = default;
  int fd_ = -1;
  std::thread thread_;
};

}  // namespace hx::devaccess::management
