#pragma once
// Management commands of the emulated driver (hxboardctl and the management data
// viewers): board list, statistics, the HelixorDeviceInformation instances and
// their write-back, HelixorDeviceEvent subscription, events and fault injection.
#include <functional>
#include <string>
#include <vector>

#include "board_set.hpp"

namespace hx::driver {

struct ManagementReply {
  int status = 0;  // 0 done; 1 refused (bad arguments); 2 not allowed
  std::string text;
};

class Management {
 public:
  explicit Management(BoardSet& boards) : boards_(boards) {}
  // `privileged` is whether the peer runs as the daemon's user or root; commands that
  // change state need it.
  ManagementReply Run(const std::vector<std::string>& args, bool privileged);

 private:
  BoardSet& boards_;
};

// Event lines of "wmi events" and the stream of HelixorDeviceEvent.
std::string EventLine(const BoardSet& boards, devaccess::DriverFamily family, const devaccess::HxEvent& event);

}  // namespace hx::driver
