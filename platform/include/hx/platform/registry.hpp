#pragma once
// The registry stand-in: a file-backed store of typed values under two hives.
// HKLM lives in /etc/helixor/registry, HKCU in $XDG_CONFIG_HOME/helixor/registry
// (default ~/.config/helixor/registry); HX_REGISTRY_DIR puts both hives under one
// folder (DIR/HKLM, DIR/HKCU), which is what tests use; a process's own setting
// (process_settings.hpp) comes before HX_REGISTRY_DIR.
//
// Every write is atomic (a crash mid-write leaves the old or the new contents, never
// a torn file) and safe against concurrent writers in several processes: a write
// takes an exclusive lock on the hive, re-reads it, applies the change, writes a
// temporary file, syncs it and renames it over the hive.
//
// Key paths use backslashes like "Software\\Tarvell\\Helixor\\hxdiag" and compare
// case-insensitively, as do value names.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace hx::platform {

enum class Hive { LocalMachine, CurrentUser };

enum class RegType : std::uint32_t { Sz = 1, Binary = 3, Dword = 4 };

struct RegValue {
  RegType type = RegType::Sz;
  std::vector<std::uint8_t> data;  // Sz: the text's bytes without terminator; Dword: 4 bytes LE

  static RegValue String(std::string_view text);
  static RegValue Dword(std::uint32_t value);
  static RegValue Binary(std::span<const std::uint8_t> bytes);
  std::string AsString() const;                  // the bytes as text (any type)
  std::optional<std::uint32_t> AsDword() const;  // Dword values only
  std::string DwordText() const;                 // "0x%08x" of AsDword() (0 when not one)
};

struct RegEntry {
  std::string name;
  RegValue value;
};

// Parses "HKLM"/"HKEY_LOCAL_MACHINE"/"HKCU"/"HKEY_CURRENT_USER" (any case).
std::optional<Hive> ParseHive(std::string_view text);
std::string_view HiveName(Hive hive);  // "HKLM" or "HKCU"

// All calls report failures through their return values; none throws.
std::optional<RegValue> RegGetValue(Hive hive, std::string_view key, std::string_view name);
bool RegKeyExists(Hive hive, std::string_view key);
// Creates the key (and the hive file and its folder) when missing.
bool RegSetValue(Hive hive, std::string_view key, std::string_view name, const RegValue& value,
                 std::string* error = nullptr);
// Opens the key for writing, creating it and its parents (and the hive file) when
// missing, as RegCreateKeyEx does: true when the key exists afterwards in a hive this
// process may change. An existing key is left as it is.
bool RegCreateKey(Hive hive, std::string_view key, std::string* error = nullptr);
// True when the value existed and was removed.
bool RegDeleteValue(Hive hive, std::string_view key, std::string_view name, std::string* error = nullptr);
// Removes the key, its values and its subkeys. True when it existed.
bool RegDeleteKey(Hive hive, std::string_view key, std::string* error = nullptr);
// Values of one key, in the order they were first set.
std::optional<std::vector<RegEntry>> RegListValues(Hive hive, std::string_view key);
// Names of the direct subkeys of key ("" lists the top-level keys).
std::vector<std::string> RegListSubkeys(Hive hive, std::string_view key);

}  // namespace hx::platform
