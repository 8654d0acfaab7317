#include "hx/platform/settings.hpp"

#include "hx/platform/call_timeout.hpp"
#include "hx/platform/os_version.hpp"

namespace hx::platform {

std::optional<std::string> CheckSettings() {
  if (std::optional<std::string> bad = CheckOsVersion()) return bad;
  return CheckCallTimeout();
}

}  // namespace hx::platform
