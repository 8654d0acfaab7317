/*
 * Builds a string from printf-style arguments in two passes, one to measure and one to write; a
 * formatting failure gives an empty string.
 */
#include "hx/platform/text_format.hpp"

#include <cstdarg>
#include <cstdio>

namespace hx::platform {

std::string Format(const char* format, ...) {
  va_list args;
  va_start(args, format);
  va_list copy;
  // The measuring pass uses up its list, so the writing pass needs one of its own.
  va_copy(copy, args);
  const int length = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  std::string text;
  if (length > 0) {
    // One extra byte for the terminator that vsnprintf writes; the resize below cuts it off.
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

}  // namespace hx::platform
