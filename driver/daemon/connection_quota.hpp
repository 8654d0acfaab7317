#pragma once
// Who may hold how many of the daemon's connections. The device sockets' connections
// are at most max_connections, and one user holds at most max_connections_per_user of
// them. The management socket has room of its own beside them, so that the operator
// is answered however crowded the devices are: kManagementRoom connections, of which
// kOperatorRoom are kept for root and the daemon's own user, and of which any other
// user holds at most kManagementPerUser.
#include <sys/types.h>

#include <cstddef>
#include <unordered_map>

namespace hx::driver {

class ConnectionQuota {
 public:
  static constexpr std::size_t kManagementRoom = 32;
  static constexpr std::size_t kOperatorRoom = 8;
  static constexpr std::size_t kManagementPerUser = 4;
  // The user of a connection whose peer cannot be told.
  static constexpr uid_t kUnknownUser = static_cast<uid_t>(-1);

  ConnectionQuota(std::size_t maxDevice, std::size_t perUser) : maxDevice_(maxDevice), perUser_(perUser) {}
  void SetMaxDevice(std::size_t maxDevice) { maxDevice_ = maxDevice; }
  std::size_t maxDevice() const { return maxDevice_; }
  std::size_t perUser() const { return perUser_; }

  // Root or the daemon's own user.
  static bool Privileged(uid_t uid);

  // Every device connection is taken: nobody's is accepted until one closes.
  bool DeviceFull() const { return device_ >= maxDevice_; }
  std::size_t device() const { return device_; }
  // Whether one more connection of `uid` fits; when it does not, *first says whether
  // this is the first refusal of a user that holds connections since its share last
  // had room to spare.
  bool Admits(bool management, uid_t uid, bool* first);
  void Add(bool management, uid_t uid);
  void Remove(bool management, uid_t uid);

 private:
  struct Share {
    std::size_t device = 0;
    std::size_t management = 0;
    bool refused = false;  // refused since it last had room to spare
  };
  std::size_t maxDevice_;
  std::size_t perUser_;
  std::size_t device_ = 0;
  std::size_t management_ = 0;
  std::unordered_map<uid_t, Share> users_;
};

}  // namespace hx::driver
