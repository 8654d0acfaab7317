#include "hx/diag/log_format.hpp"

#include <cstdarg>
#include <cstdio>
#include <ctime>

namespace hx::diag {

std::string Format(const char* format, ...) {
  va_list args;
  va_start(args, format);
  va_list copy;
  va_copy(copy, args);
  const int length = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  std::string text;
  if (length > 0) {
    text.resize(static_cast<std::size_t>(length) + 1);
    if (std::vsnprintf(text.data(), text.size(), format, args) == length) {
      text.resize(static_cast<std::size_t>(length));
    } else {
      text.clear();
    }
  }
  va_end(args);
  return text;
}

std::string TimeStamp() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  return Format("%02d:%02d:%02d", local.tm_hour, local.tm_min, local.tm_sec);
}

}  // namespace hx::diag
