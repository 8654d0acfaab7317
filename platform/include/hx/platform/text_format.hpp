#pragma once
// printf-style formatting into a string (empty when the format fails).
#include <string>

namespace hx::platform {

std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace hx::platform
