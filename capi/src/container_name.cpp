// Checking key container names, and the default container's name.
#include "container_name.hpp"

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

namespace hx::capi::detail {

// Screens container names byte by byte, and looks up the effective user's login name, which is
// returned unscreened.
bool IsValidContainerName(std::string_view name) {
  if (name.empty() || name.size() > kMaxContainerNameBytes || name == "." || name == "..") return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    // The cast keeps UTF-8 bytes from 0x80 up from turning negative and failing the range test.
    const auto byte = static_cast<unsigned char>(c);
    return byte >= 0x20 && byte != 0x7F && c != '/' && c != '\\';
  });
}

std::optional<std::string> DefaultContainerName() {
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  if (getpwuid_r(geteuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr ||
      found->pw_name == nullptr) {
    return std::nullopt;
  }
  // Copied, because pw_name points into buffer.
  return std::string(found->pw_name);
}

}  // namespace hx::capi::detail
