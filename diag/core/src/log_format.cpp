/*
 * Gives the current local time as text with two-digit fields, such as 09:05:07.
 */
#include "hx/diag/log_format.hpp"

#include <ctime>

namespace hx::diag {

std::string TimeStamp() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  return Format("%02d:%02d:%02d", local.tm_hour, local.tm_min, local.tm_sec);
}

}  // namespace hx::diag
