#include "connection_quota.hpp"

#include <unistd.h>

namespace hx::driver {

bool ConnectionQuota::Privileged(uid_t uid) { return uid == 0 || uid == ::geteuid(); }

bool ConnectionQuota::Admits(bool management, uid_t uid, bool* first) {
  auto it = users_.find(uid);
  const Share share = it != users_.end() ? it->second : Share{};
  bool fits = false;
  if (!management) {
    fits = device_ < maxDevice_ && share.device < perUser_;
  } else if (Privileged(uid)) {
    fits = management_ < kManagementRoom;
  } else {
    fits = management_ < kManagementRoom - kOperatorRoom && share.management < kManagementPerUser;
  }
  // Only a user that holds connections is told about (a full room refuses others too).
  *first = false;
  if (!fits && it != users_.end()) {
    *first = !it->second.refused;
    it->second.refused = true;
  }
  return fits;
}

void ConnectionQuota::Add(bool management, uid_t uid) {
  Share& share = users_[uid];
  ++(management ? share.management : share.device);
  ++(management ? management_ : device_);
}

void ConnectionQuota::Remove(bool management, uid_t uid) {
  auto it = users_.find(uid);
  if (it == users_.end()) return;
  Share& share = it->second;
  std::size_t& count = management ? share.management : share.device;
  if (count == 0) return;
  --count;
  --(management ? management_ : device_);
  // The episode of refusals is over once a quarter of the share is free again.
  if (share.device <= perUser_ * 3 / 4 && share.management < kManagementPerUser) share.refused = false;
  if (share.device == 0 && share.management == 0) users_.erase(it);
}

}  // namespace hx::driver
