#pragma once
// The text form of a hive file.
#include <optional>
#include <string>
#include <string_view>

#include "hive_tree.hpp"

namespace hx::platform::detail {

std::string FormatHive(const HiveKey& root);
// Empty, with *error naming the line and the fault, when the text is not a whole,
// well-formed hive file.
std::optional<HiveKey> ParseHiveText(std::string_view text, std::string* error);

}  // namespace hx::platform::detail
