#pragma once
// Reading a hive file, and changing it atomically under the hive's lock.
#include <functional>
#include <optional>
#include <string>

#include "hive_tree.hpp"
#include "hx/platform/registry.hpp"

namespace hx::platform::detail {

// The hive as its file holds it; a missing file is an empty hive. Empty, with *error
// set, when the file cannot be read or is damaged.
std::optional<HiveKey> ReadHive(Hive hive, std::string* error);

// Takes the hive's lock, reads the hive, lets change() alter it and, when change()
// reports a change, replaces the file with the new contents through a synced
// temporary file. A damaged hive is refused and left as it is.
bool UpdateHive(Hive hive, const std::function<bool(HiveKey&)>& change, std::string* error);

}  // namespace hx::platform::detail
