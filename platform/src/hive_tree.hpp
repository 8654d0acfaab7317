#pragma once
// The in-memory form of one hive: a tree of keys, each with its values in the order
// they were first set and its subkeys in the order they were created. Names compare
// case-insensitively and keep the case they were first written with.
#include <string>
#include <string_view>
#include <vector>

#include "hx/platform/registry.hpp"

namespace hx::platform::detail {

struct HiveKey {
  std::string name;  // empty for the hive's root
  std::vector<RegEntry> values;
  std::vector<HiveKey> subkeys;

  const HiveKey* FindSubkey(std::string_view subkeyName) const;
  HiveKey* FindSubkey(std::string_view subkeyName);
  HiveKey& SubkeyOrCreate(std::string_view subkeyName);
  bool RemoveSubkey(std::string_view subkeyName);

  const RegEntry* FindValue(std::string_view valueName) const;
  // Replaces the data of an existing value in place, else appends a new one.
  void SetValue(std::string_view valueName, RegValue value);
  bool RemoveValue(std::string_view valueName);
};

// The components of a key path. Backslashes separate them; empty components (from a
// leading, trailing or doubled backslash) are skipped, so "" and "\\" name the root.
std::vector<std::string_view> SplitKeyPath(std::string_view path);

const HiveKey* FindKey(const HiveKey& root, std::string_view path);
HiveKey* FindKey(HiveKey& root, std::string_view path);
// Finds the key, creating it and any missing parents.
HiveKey& CreateKey(HiveKey& root, std::string_view path);

}  // namespace hx::platform::detail
