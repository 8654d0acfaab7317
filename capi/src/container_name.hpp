#pragma once
// Key container names: which ones are accepted, and the user's default one.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace hx::capi::detail {

// Longest name accepted, in bytes: a container's file and its temporary files must
// stay within the file system's limit on a name.
inline constexpr std::size_t kMaxContainerNameBytes = 200;

// A name is one to kMaxContainerNameBytes printable characters, neither "." nor "..",
// without '/' or '\\': it names a file in the key folder and never a path.
bool IsValidContainerName(std::string_view name);

// The default container of the user: the login name. Empty when it cannot be found.
std::optional<std::string> DefaultContainerName();

}  // namespace hx::capi::detail
