#pragma once
// Files only their owner may read: folders 0700, files 0600, replaced atomically.
#include <cstdint>
#include <filesystem>
#include <span>

#include "secret_bytes.hpp"

namespace hx::capi::detail {

enum class FileOutcome { Done, Exists, Missing, Failed };

// Creates the folder and its missing parents with mode 0700. The folder itself must
// be a real folder of this user; looser permissions on it are tightened to 0700.
FileOutcome EnsurePrivateFolder(const std::filesystem::path& folder);

// Creates an empty file with mode 0600; Exists when there is one already.
FileOutcome CreatePrivateFile(const std::filesystem::path& file);

// Replaces the file's contents: a temporary 0600 file beside it is written, synced
// and renamed over it, and the folder is synced, so that a crash leaves the old or
// the new contents.
FileOutcome ReplacePrivateFile(const std::filesystem::path& file, std::span<const std::uint8_t> contents);

// The contents of a regular file (never through a symbolic link).
FileOutcome ReadPrivateFile(const std::filesystem::path& file, SecretBytes& contents);

// A regular file is there.
FileOutcome CheckPrivateFile(const std::filesystem::path& file);

FileOutcome RemovePrivateFile(const std::filesystem::path& file);

}  // namespace hx::capi::detail
