// The registry calls: reads parse the hive file as it stands, writes go through the
// hive's locked update. No call lets an exception out.
#include "hx/platform/registry.hpp"

#include <exception>

#include "env.hpp"
#include "hive_file.hpp"
#include "hive_tree.hpp"
#include "hx/platform/debug_output.hpp"
#include "hx/platform/paths.hpp"
#include "hx/platform/process_settings.hpp"
#include "hx/platform/registry_hive.hpp"
#include "registry_limits.hpp"

namespace hx::platform {
namespace {

using detail::HiveKey;

// Looks up, lists, stores and deletes keys and values in a tree of HiveKey nodes loaded from a
// hive's file. A read loads a tree of its own and copies the answer out, so no result points into
// it. A change hands UpdateHive an edit that works on the tree and returns whether it altered
// anything. Fail is the shared way out for errors: it returns false, so callers can return its
// result directly, and it drops the message when error is null.
bool Fail(std::string* error, std::string message) {
  if (error != nullptr) *error = std::move(message);
  return false;
}

// The hive for a read. A damaged or unreadable hive reads as nothing found; the reason
// goes to the debug output channel.
std::optional<HiveKey> HiveForReading(Hive hive) {
  std::string error;
  std::optional<HiveKey> root = detail::ReadHive(hive, &error);
  if (!root) DebugOutput("registry: " + error);
  return root;
}

std::string Quote(std::string_view text) { return "\"" + std::string(text) + "\""; }

bool CheckKeyDepth(std::string_view key, std::string* error) {
  // Counts the parts of the path before UpdateHive is called, so a key that is too deep never
  // reaches the tree: 512 parts pass, 513 do not.
  if (detail::SplitKeyPath(key).size() <= detail::kMaxKeyDepth) return true;
  return Fail(error,
              "key " + Quote(key) + " is nested more than " + std::to_string(detail::kMaxKeyDepth) + " levels deep");
}

bool CheckValue(std::string_view key, const RegValue& value, std::string* error) {
  if (!CheckKeyDepth(key, error)) return false;
  switch (value.type) {
    case RegType::Sz:
    case RegType::Binary: return true;
    case RegType::Dword:
      if (value.data.size() == 4) return true;
      return Fail(error, "a dword value holds 4 bytes, not " + std::to_string(value.data.size()));
  }
  // Reached when the type matches none of the cases above, such as an arbitrary number cast to
  // RegType.
  return Fail(error, "unknown value type " + std::to_string(static_cast<std::uint32_t>(value.type)));
}

// Runs body and turns an escaping exception (out of memory) into a failure.
template <typename Result, typename Body>
Result Guarded(Result failed, std::string* error, Body body) {
  // The body's own result passes through untouched; failed is returned only after an exception.
  // Fail is called here just to store the message, so its result is ignored.
  try {
    return body();
  } catch (const std::exception& e) {
    Fail(error, std::string("registry: ") + e.what());
  } catch (...) {
    Fail(error, "registry: unexpected failure");
  }
  return failed;
}

}  // namespace

std::filesystem::path RegHiveFolder(Hive hive) {
  if (auto dir = RegistryDirOverride()) return *dir;
  if (auto dir = detail::EnvSetting("HX_REGISTRY_DIR")) return *dir;
  if (hive == Hive::LocalMachine) return "/etc/helixor/registry";
  return UserConfigDir() / "registry";
}

std::filesystem::path RegHiveFile(Hive hive) { return RegHiveFolder(hive) / std::string(HiveName(hive)); }

std::optional<std::string> RegCheckHive(Hive hive) {
  // Here an empty optional means success, so the fallback for an exception has to be a text;
  // nullopt would report the hive as readable.
  return Guarded<std::optional<std::string>>(std::string("registry: unexpected failure"), nullptr,
                                             [&]() -> std::optional<std::string> {
                                               std::string error;
                                               if (detail::ReadHive(hive, &error)) return std::nullopt;
                                               return error;
                                             });
}

std::optional<RegValue> RegGetValue(Hive hive, std::string_view key, std::string_view name) {
  return Guarded<std::optional<RegValue>>(std::nullopt, nullptr, [&]() -> std::optional<RegValue> {
    std::optional<HiveKey> root = HiveForReading(hive);
    // An unreadable hive and a missing value give the same nullopt; RegCheckHive tells the two
    // apart.
    if (!root) return std::nullopt;
    const HiveKey* found = detail::FindKey(*root, key);
    const RegEntry* entry = found != nullptr ? found->FindValue(name) : nullptr;
    if (entry == nullptr) return std::nullopt;
    // Copied into the result, because entry points into root, which is destroyed when the body
    // returns.
    return entry->value;
  });
}

bool RegKeyExists(Hive hive, std::string_view key) {
  return Guarded(false, nullptr, [&] {
    std::optional<HiveKey> root = HiveForReading(hive);
    return root && detail::FindKey(*root, key) != nullptr;
  });
}

bool RegSetValue(Hive hive, std::string_view key, std::string_view name, const RegValue& value, std::string* error) {
  return Guarded(false, error, [&] {
    if (!CheckValue(key, value, error)) return false;
    return detail::UpdateHive(
        hive,
        [&](HiveKey& root) {
          // Looks the key up without creating it, so an equal value leaves the tree untouched.
          // Type and bytes must both match: the string "1234" and the dword 0x34333231 hold the
          // same four bytes but still count as different.
          HiveKey* existing = detail::FindKey(root, key);
          if (existing != nullptr) {
            const RegEntry* entry = existing->FindValue(name);
            if (entry != nullptr && entry->value.type == value.type && entry->value.data == value.data) {
              return false;  // already so; nothing to write
            }
          }
          detail::CreateKey(root, key).SetValue(name, value);
          return true;
        },
        error);
  });
}

bool RegCreateKey(Hive hive, std::string_view key, std::string* error) {
  return Guarded(false, error, [&] {
    if (!CheckKeyDepth(key, error)) return false;
    // The hive's locked update proves the hive may be changed, even when the key is
    // already there and nothing is written.
    return detail::UpdateHive(
        hive,
        [&](HiveKey& root) {
          // False means that the edit changed nothing, not that the call failed; the caller gets
          // UpdateHive's own result.
          if (detail::FindKey(root, key) != nullptr) return false;
          detail::CreateKey(root, key);
          return true;
        },
        error);
  });
}

bool RegDeleteValue(Hive hive, std::string_view key, std::string_view name, std::string* error) {
  return Guarded(false, error, [&] {
    // Carries the outcome of the edit out of the lambda, since UpdateHive's result only tells
    // whether the update went through. A failed update returns with the error UpdateHive was given
    // to fill in; one that went through without finding the value becomes an error here.
    bool existed = false;
    const bool updated = detail::UpdateHive(
        hive,
        [&](HiveKey& root) {
          HiveKey* found = detail::FindKey(root, key);
          existed = found != nullptr && found->RemoveValue(name);
          return existed;
        },
        error);
    if (!updated) return false;
    if (!existed) return Fail(error, "no value " + Quote(name) + " in key " + Quote(key));
    return true;
  });
}

bool RegDeleteKey(Hive hive, std::string_view key, std::string* error) {
  return Guarded(false, error, [&] {
    const std::vector<std::string_view> parts = detail::SplitKeyPath(key);
    // A path without parts names the root. It has to be refused before the edit, as parts.back()
    // needs at least one part.
    if (parts.empty()) return Fail(error, "the root of a hive cannot be deleted");
    bool existed = false;
    const bool updated = detail::UpdateHive(
        hive,
        [&](HiveKey& root) {
          HiveKey* parent = &root;
          // Stops one part short of the end to reach the parent: for A\B\C it steps to A, then B,
          // and C is removed from B. A missing step makes parent null, which ends the loop and
          // counts as not found. With a single part the loop does not run and the parent is the
          // root.
          for (std::size_t i = 0; parent != nullptr && i + 1 < parts.size(); ++i) {
            parent = parent->FindSubkey(parts[i]);
          }
          existed = parent != nullptr && parent->RemoveSubkey(parts.back());
          return existed;
        },
        error);
    if (!updated) return false;
    if (!existed) return Fail(error, "no key " + Quote(key));
    return true;
  });
}

std::optional<std::vector<RegEntry>> RegListValues(Hive hive, std::string_view key) {
  return Guarded<std::optional<std::vector<RegEntry>>>(
      std::nullopt, nullptr, [&]() -> std::optional<std::vector<RegEntry>> {
        std::optional<HiveKey> root = HiveForReading(hive);
        const HiveKey* found = root ? detail::FindKey(*root, key) : nullptr;
        // Nullopt stands for a missing key or an unreadable hive; a key that exists without values
        // gives an empty list.
        if (found == nullptr) return std::nullopt;
        return found->values;
      });
}

std::vector<std::string> RegListSubkeys(Hive hive, std::string_view key) {
  return Guarded<std::vector<std::string>>({}, nullptr, [&] {
    std::vector<std::string> names;
    std::optional<HiveKey> root = HiveForReading(hive);
    const HiveKey* found = root ? detail::FindKey(*root, key) : nullptr;
    // Lists direct children only, by name. A missing key, an unreadable hive and a key without
    // subkeys all give an empty list, so a caller who must tell them apart needs RegKeyExists or
    // RegCheckHive.
    if (found != nullptr) {
      for (const HiveKey& subkey : found->subkeys) names.push_back(subkey.name);
    }
    return names;
  });
}

}  // namespace hx::platform
