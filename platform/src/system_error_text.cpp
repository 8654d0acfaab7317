#include "hx/platform/system_error_text.hpp"

#include <string.h>

namespace hx::platform {

std::string SystemErrorText(int errorNumber) {
  char buffer[256] = {};
  // GNU strerror_r: returns the text, in the buffer or in static storage.
  return ::strerror_r(errorNumber, buffer, sizeof buffer);
}

}  // namespace hx::platform
