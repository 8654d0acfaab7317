// Lookups and changes on the in-memory hive tree.
#include "hive_tree.hpp"

#include <algorithm>

#include "ascii_case.hpp"

namespace hx::platform::detail {

// Finds and edits keys and values by scanning vectors in order and comparing names without regard
// to case. The methods of HiveKey work on one level; FindKey and CreateKey split a path and apply
// them level by level from the root. Returned pointers and references aim into these vectors, so
// adding or removing a sibling can leave them dangling.
const HiveKey* HiveKey::FindSubkey(std::string_view subkeyName) const {
  for (const HiveKey& subkey : subkeys) {
    if (EqualsIgnoreCase(subkey.name, subkeyName)) return &subkey;
  }
  return nullptr;
}

HiveKey* HiveKey::FindSubkey(std::string_view subkeyName) {
  return const_cast<HiveKey*>(static_cast<const HiveKey*>(this)->FindSubkey(subkeyName));
}

// The spelling of the name is stored just on creation; a later call with other case returns the
// key as first named.
HiveKey& HiveKey::SubkeyOrCreate(std::string_view subkeyName) {
  if (HiveKey* existing = FindSubkey(subkeyName)) return *existing;
  HiveKey& created = subkeys.emplace_back();
  created.name = std::string(subkeyName);
  return created;
}

bool HiveKey::RemoveSubkey(std::string_view subkeyName) {
  auto it = std::find_if(subkeys.begin(), subkeys.end(),
                         [&](const HiveKey& subkey) { return EqualsIgnoreCase(subkey.name, subkeyName); });
  if (it == subkeys.end()) return false;
  // Erasing the key destroys its values and whole subtree with it, and shifts later siblings down.
  subkeys.erase(it);
  return true;
}

const RegEntry* HiveKey::FindValue(std::string_view valueName) const {
  for (const RegEntry& entry : values) {
    if (EqualsIgnoreCase(entry.name, valueName)) return &entry;
  }
  return nullptr;
}

void HiveKey::SetValue(std::string_view valueName, RegValue value) {
  auto it = std::find_if(values.begin(), values.end(),
                         [&](const RegEntry& entry) { return EqualsIgnoreCase(entry.name, valueName); });
  if (it != values.end()) {
    // Keeps the entry's place and the spelling of its name; the type and data are what change.
    it->value = std::move(value);
    return;
  }
  values.push_back(RegEntry{std::string(valueName), std::move(value)});
}

bool HiveKey::RemoveValue(std::string_view valueName) {
  auto it = std::find_if(values.begin(), values.end(),
                         [&](const RegEntry& entry) { return EqualsIgnoreCase(entry.name, valueName); });
  if (it == values.end()) return false;
  values.erase(it);
  return true;
}

std::vector<std::string_view> SplitKeyPath(std::string_view path) {
  std::vector<std::string_view> parts;
  while (!path.empty()) {
    // The parts are views, so the text behind path must outlive the result. For \A\\B they are A
    // and B.
    const std::size_t cut = path.find('\\');
    const std::string_view part = path.substr(0, cut);
    if (!part.empty()) parts.push_back(part);
    if (cut == std::string_view::npos) break;
    path.remove_prefix(cut + 1);
  }
  return parts;
}

const HiveKey* FindKey(const HiveKey& root, std::string_view path) {
  const HiveKey* key = &root;
  for (std::string_view part : SplitKeyPath(path)) {
    key = key->FindSubkey(part);
    if (key == nullptr) return nullptr;
  }
  return key;
}

HiveKey* FindKey(HiveKey& root, std::string_view path) {
  // Casting const away is valid here because root itself came in as non-const.
  return const_cast<HiveKey*>(FindKey(static_cast<const HiveKey&>(root), path));
}

HiveKey& CreateKey(HiveKey& root, std::string_view path) {
  HiveKey* key = &root;
  for (std::string_view part : SplitKeyPath(path)) key = &key->SubkeyOrCreate(part);
  return *key;
}

}  // namespace hx::platform::detail
