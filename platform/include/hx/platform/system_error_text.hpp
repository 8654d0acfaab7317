#pragma once
// The system's text for an errno value, safe to call from any thread (strerror's
// buffer is shared by every thread of the process).
#include <string>

namespace hx::platform {

std::string SystemErrorText(int errorNumber);

}  // namespace hx::platform
